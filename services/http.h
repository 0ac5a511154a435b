// services/http.h: one synchronous HTTP request through libcurl, loaded on first use so that
// programs that never fetch a URL do not pay for loading it at start.
//
// The request carries exactly the headers given (libcurl adds only Host and Content-Length);
// redirects are followed here, up to 10 hops, between http and https only and never from
// https down to http. The request goes out from plain bytes; the response body goes to a
// sink of the caller's, so that a big body lands in its final buffer without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyl::http {

using header_list = std::vector<std::pair<std::string, std::string>>;

// Where the response body goes. Called from inside libcurl: what a member raises is held
// while libcurl ends the transfer, and goes on from perform.
struct body_sink {
    virtual void reserve(size_t n) = 0; // before the first bytes, when the length is announced
    virtual void append(const uint8_t* p, size_t n) = 0;
    virtual void clear() = 0;           // a redirect hop's body is dropped
    virtual ~body_sink() = default;
};

struct request {
    std::string method; // upper case: GET and HEAD send no body
    std::string url;
    header_list headers;
    const uint8_t* body = nullptr; // must stay valid while the request runs
    size_t body_length = 0;
    size_t body_limit = SIZE_MAX; // a longer response body ends the request as too_large
    body_sink* sink = nullptr;    // the response body (required)
};

struct response {
    long status = 0;
    header_list headers; // of the final response, in order
    size_t body_length = 0;
};

enum class outcome { ok, no_connect, too_large, no_memory, unavailable };

// The header text of one request's responses, the trailers after a chunked body included,
// may take this many bytes; more ends the request as no_connect.
constexpr size_t HEADER_LIMIT = 4 << 20;

// How long a whole request may take, redirects and all, unless ZYL_HTTP_TIMEOUT in the
// environment gives other seconds (a fraction allowed; 0: no limit). A script sets it with
// set-env; it is read at each request.
constexpr long DEFAULT_TIMEOUT_MS = 300000;

// The deadline in force in milliseconds, 0 for none: ZYL_HTTP_TIMEOUT when it holds a number
// of seconds of 0 or more, else DEFAULT_TIMEOUT_MS.
long timeout_ms();

// Performs [rq] into [rs]. Any status is a response; a failure to connect, resolve, verify
// TLS or finish within timeout_ms(), header text past HEADER_LIMIT, a redirect loop, or a
// body framed by a Content-Length that is not plain digits (or two that differ), that
// announces more than body_limit, or that came shorter, is no_connect; a body that grows past
// body_limit too_large; no libcurl is unavailable. A body the sink cannot hold for memory is no_memory, unless the
// sink raised: that goes on from here.
outcome perform(const request& rq, response& rs);

// The header fields of raw response header text [text]: each status line starts the list
// anew (a redirect hop or an interim response), "name: value" lines give their trimmed
// pair, lines may end in CR LF or LF and the last need not end; other lines are skipped.
header_list parse_headers(std::string_view text);

// [url] with every byte that may not stand in a URL as it is (controls, blanks, "\"", "<",
// ">", "\\", "^", "`", "{", "|", "}" and all from 128 up) written as %XX.
std::string escape_url(std::string_view url);

} // namespace zyl::http
