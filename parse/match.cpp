// parse/match.cpp: matching one literal, bitset or datatype rule value against the input.
#include <cstring>

#include "datatypes/bitset.h"
#include "datatypes/core.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/actions.h"
#include "eval/fast_paths.h"
#include "eval/stack.h"
#include "lexer/lexer.h"
#include "parse/engine.h"
#include "runtime/case.h"
#include "runtime/error.h"
#include "runtime/memory.h"

namespace zyl::parse {

namespace {

// {== Internal functions

inline uint32_t fold(uint32_t cp) { return unicode::case_fold(cp, false); }

inline bool same_char(uint32_t a, uint32_t b, bool case_) {
    return a == b || (!case_ && fold(a) == fold(b));
}

// The code point at absolute [pos] of text value [s], read from its buffer.
inline uint32_t char_at(const series_buffer* b, uint32_t unit, uint32_t pos) {
    return string::get_char(b->head + (static_cast<size_t>(pos) * unit), unit);
}

// The UTF-8 bytes of [cp] into [out]; answers their count.
uint32_t utf8_of(uint32_t cp, uint8_t* out) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

inline bool is_text(uint8_t t) { return string::is_text_type(t); }

// Text value [r] (a tag with its angle brackets) at [pos] of string input; -1 when no match.
int64_t text_in_string(const engine& e, const cell& r, uint32_t pos, uint32_t end) {
    const series_buffer* in = memory::buffer_of(e.in.w2);
    uint32_t iu = in->unit();
    const series_buffer* rb = memory::buffer_of(r.w2);
    uint32_t ru = rb->unit();
    uint32_t total = series::units_of(rb);
    uint32_t rlen = r.w1 < total ? total - r.w1 : 0;
    bool tag = r.type() == T_tag;
    uint32_t need = rlen + (tag ? 2 : 0);
    if (end - pos < need) return -1;
    uint32_t p = pos;
    if (tag && char_at(in, iu, p++) != '<') return -1;
    if (iu == 1 && ru == 1 && e.case_) {
        if (std::memcmp(in->head + p, rb->head + r.w1, rlen) != 0) return -1;
        p += rlen;
    } else {
        for (uint32_t k = 0; k < rlen; k++, p++)
            if (!same_char(char_at(in, iu, p), char_at(rb, ru, r.w1 + k), e.case_)) return -1;
    }
    if (tag && char_at(in, iu, p++) != '>') return -1;
    return p;
}

// Byte [b] of the input against byte [v].
inline bool same_byte(uint8_t a, uint8_t b, bool case_) {
    if (a == b) return true;
    if (case_) return false;
    auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
    return lower(a) == lower(b);
}

// The bytes [bytes] ([n]) at [pos] of binary input.
int64_t bytes_at(const engine& e, const uint8_t* bytes, uint32_t n, uint32_t pos, uint32_t end) {
    if (end - pos < n) return -1;
    const uint8_t* in = memory::buffer_of(e.in.w2)->head + pos;
    for (uint32_t k = 0; k < n; k++)
        if (!same_byte(in[k], bytes[k], e.case_)) return -1;
    return pos + n;
}

// Text value [r] (UTF-8 encoded; a tag with its brackets) at [pos] of binary input.
int64_t text_in_binary(const engine& e, const cell& r, uint32_t pos, uint32_t end) {
    const series_buffer* rb = memory::buffer_of(r.w2);
    uint32_t ru = string::unit_of(rb);
    uint32_t rlen = string::length_of(&r);
    bool tag = r.type() == T_tag;
    const uint8_t* in = memory::buffer_of(e.in.w2)->head;
    uint32_t p = pos;
    if (tag) {
        if (p >= end || in[p] != '<') return -1;
        p++;
    }
    for (uint32_t k = 0; k < rlen; k++) {
        uint8_t u[4];
        uint32_t n = utf8_of(char_at(rb, ru, r.w1 + k), u);
        if (bytes_at(e, u, n, p, end) < 0) return -1;
        p += n;
    }
    if (tag) {
        if (p >= end || in[p] != '>') return -1;
        p++;
    }
    return p;
}

// The datatype of the value the lexer loads from binary input at [pos]; answers the position
// past it, or -1 when its type is not [r]'s.
int64_t scan_value(const engine& e, const cell& r, uint32_t pos, uint32_t end) {
    if (pos >= end) return -1;
    cell at = e.in;
    at.w1 = pos;
    cell* slot = stack::push(&at);
    cell* out = stack::push(&none_value);
    lexer::options o;
    o.one_value = true;
    o.load = false;
    o.output = false;
    int64_t consumed = 0;
    int32_t type = lexer::scan_binary(out, slot, end - pos, o, &consumed);
    es.top = slot;
    if (type <= 0 || consumed <= 0) return -1;
    bool hit = r.type() == T_datatype ? static_cast<int32_t>(r.w1) == type
                                      : typeset::has(&r, static_cast<uint32_t>(type));
    return hit ? static_cast<int64_t>(pos) + consumed : -1;
}

int64_t in_block(const engine& e, const cell& r, uint32_t pos) {
    cell v = block::cells_of(e.in.w2)[pos];
    switch (r.type()) {
    case T_datatype: return v.type() == r.w1 ? int64_t{pos} + 1 : -1;
    case T_typeset: return typeset::has(&r, v.type()) ? int64_t{pos} + 1 : -1;
    case T_lit_word:
        if (!(v.type() == T_word)) return -1;
        return (e.case_ ? v.w2 == r.w2 : symbol::resolve(v.w2) == symbol::resolve(r.w2))
                   ? int64_t{pos} + 1
                   : -1;
    case T_lit_path: {
        cell p = r;
        cells::set_type(&p, T_path);
        if (v.type() != T_path) return -1;
        return actions::compare(&v, &p, e.case_ ? actions::CMP_STRICT_EQUAL : actions::CMP_EQUAL)
                   ? int64_t{pos} + 1
                   : -1;
    }
    default:
        return actions::compare(&v, &r, e.case_ ? actions::CMP_STRICT_EQUAL : actions::CMP_EQUAL)
                   ? int64_t{pos} + 1
                   : -1;
    }
}

// The bytes of a one-byte text that match char [c].
struct byte_matches {
    uint32_t c = UINT32_MAX;
    bool case_ = false;
    uint32_t count = 0;
    uint8_t first = 0;
    bool hit[256] = {};
};

void fill(byte_matches& m, uint32_t c, bool case_) {
    m.c = c;
    m.case_ = case_;
    m.count = 0;
    for (uint32_t b = 0; b < 256; b++) {
        m.hit[b] = same_char(b, c, case_);
        if (m.hit[b] && m.count++ == 0) m.first = static_cast<uint8_t>(b);
    }
}

// matches_of's tables: a rule searches for the same few chars over and over, often in turn
// (thru "," thru newline), so the last few asked for are kept, the oldest made again.
constexpr uint32_t KEPT_MATCHES = 4;

const byte_matches& matches_of(uint32_t c, bool case_) {
    static byte_matches kept[KEPT_MATCHES];
    static uint32_t oldest = 0;
    for (const byte_matches& m : kept)
        if (m.c == c && m.case_ == case_) return m;
    byte_matches& m = kept[oldest];
    oldest = (oldest + 1) % KEPT_MATCHES;
    fill(m, c, case_);
    return m;
}

// A to or thru over a huge text goes piece by piece, with a halt check between the pieces:
// each piece is still one tight loop. (memchr needs none: it crosses a huge text in a blink.)
constexpr uint32_t SCAN_PIECE = 1u << 20;

// The first position in [from, lim) of the input for which hit(head, position) holds; -1 when
// none, or when halted. [h] is the input's head.
template <typename Hit>
ZYL_INLINE int64_t scan(engine& e, const uint8_t* h, uint32_t from, uint32_t lim, Hit hit) {
    if (from >= lim) return -1;
    for (uint32_t p = from;;) {
        uint32_t stop = lim - p > SCAN_PIECE ? p + SCAN_PIECE : lim;
        for (; p < stop; p++)
            if (hit(h, p)) return p;
        if (p >= lim || halted(e)) return -1;
        h = memory::buffer_of(e.in.w2)->head;
    }
}

// find_char past its memchr: the chars of a wider text, or bytes of [m] (a char with two
// cases).
[[gnu::noinline]] int64_t find_char_scan(engine& e, const uint8_t* h, uint32_t unit, uint32_t from,
                                         uint32_t lim, uint32_t c, const byte_matches* m) {
    if (unit == 1)
        return scan(e, h, from, lim, [&](const uint8_t* h, uint32_t p) { return m->hit[h[p]]; });
    return scan(e, h, from, lim, [&](const uint8_t* h, uint32_t p) {
        return same_char(string::get_char(h + static_cast<size_t>(p) * unit, unit), c, e.case_);
    });
}

// The first position in [from, lim) of text input [in] (of [unit]) whose char matches [c]; -1
// when none, or when halted.
ZYL_INLINE int64_t find_char(engine& e, const series_buffer* in, uint32_t unit, uint32_t from,
                             uint32_t lim, uint32_t c) {
    if (from >= lim) return -1;
    const uint8_t* h = in->head;
    if (unit != 1) return find_char_scan(e, h, unit, from, lim, c, nullptr);
    const byte_matches& m = matches_of(c, e.case_);
    if (m.count == 1) {
        const void* q = std::memchr(h + from, m.first, lim - from);
        return q ? static_cast<const uint8_t*>(q) - h : -1;
    }
    if (m.count == 0) return -1;
    return find_char_scan(e, h, unit, from, lim, c, &m);
}

// Bitset [r] read once for a walk: has answers as string::bitset_has does.
struct bit_reader {
    const uint8_t* bits;
    uint64_t count;
    bool beyond;
    explicit bit_reader(const cell& r)
        : bits(memory::buffer_of(r.w2)->head),
          count(uint64_t(memory::buffer_of(r.w2)->used_bytes()) * 8),
          beyond(bitset::is_negated(&r)) {}
    bool has(uint32_t cp) const {
        return cp < count ? (bits[cp >> 3] & (0x80 >> (cp & 7))) != 0 : beyond;
    }
};

// The first position in [from, lim) of text input [in] (of [unit]) whose char is in bitset
// [r]; -1 when none, or when halted.
int64_t find_in_bitset(engine& e, const series_buffer* in, uint32_t unit, uint32_t from,
                       uint32_t lim, const cell& r) {
    bit_reader set(r);
    if (unit == 1)
        return scan(e, in->head, from, lim, [&](const uint8_t* h, uint32_t p) { return set.has(h[p]); });
    return scan(e, in->head, from, lim, [&](const uint8_t* h, uint32_t p) {
        return set.has(string::get_char(h + static_cast<size_t>(p) * unit, unit));
    });
}

// }==

} // namespace

// {== Matching

uint32_t span_text(const engine& e, const cell& r, uint32_t from, uint32_t most) {
    uint32_t end = end_of(e);
    if (from >= end) return 0;
    uint32_t lim = end - from < most ? end : from + most;
    const series_buffer* in = memory::buffer_of(e.in.w2);
    uint32_t unit = in->unit();
    const uint8_t* h = in->head;
    uint32_t p = from;
    if (r.type() == T_char_) {
        if (unit == 1) {
            const byte_matches& m = matches_of(r.w2, e.case_);
            while (p < lim && m.hit[h[p]]) p++;
        } else {
            while (p < lim && same_char(string::get_char(h + static_cast<size_t>(p) * unit, unit),
                                        r.w2, e.case_))
                p++;
        }
        return p - from;
    }
    bit_reader set(r);
    if (unit == 1)
        while (p < lim && set.has(h[p])) p++;
    else
        while (p < lim && set.has(string::get_char(h + static_cast<size_t>(p) * unit, unit))) p++;
    return p - from;
}

int64_t search_text(engine& e, const cell& r, uint32_t from, int64_t* after) {
    uint32_t end = end_of(e);
    const series_buffer* in = memory::buffer_of(e.in.w2);
    uint32_t iu = string::unit_of(in);
    switch (r.type()) {
    case T_char_: {
        int64_t p = find_char(e, in, iu, from, end, r.w2);
        *after = p + 1;
        return p;
    }
    case T_bitset: {
        int64_t p = find_in_bitset(e, in, iu, from, end, r);
        *after = p + 1;
        return p;
    }
    default: {
        if (!is_text(r.type()) || r.type() == T_tag) break;
        // Only where the first char matches can the whole text match.
        uint32_t rlen = string::length_of(&r);
        if (rlen == 0 || end - from < rlen) break;
        const series_buffer* rb = memory::buffer_of(r.w2);
        uint32_t c = char_at(rb, string::unit_of(rb), r.w1);
        for (uint32_t p = from, lim = end - rlen + 1;; p++) {
            int64_t q = find_char(e, in, iu, p, lim, c);
            if (q < 0) return -1;
            p = static_cast<uint32_t>(q);
            int64_t n = rlen == 1 ? q + 1 : text_in_string(e, r, p, end);
            if (n >= 0) {
                *after = n;
                return p;
            }
            if (halted(e)) return -1; // near matches can be many, and each long
        }
    }
    }
    for (uint32_t p = from; p <= end; p++) { // an empty text matches at the end too
        if (halted(e)) return -1;
        int64_t n = match_literal(e, r, p);
        if (n >= 0) {
            *after = n;
            return p;
        }
    }
    return -1;
}


bool is_searchable(const engine& e, const cell& r) {
    uint8_t t = r.type();
    if (e.is_block)
        return !(t == T_block || t == T_word || t == T_paren || t == T_datatype || t == T_typeset ||
                 t == T_integer || t == T_lit_word || t == T_lit_path || t == T_set_word ||
                 t == T_get_word);
    return is_text(t) || t == T_binary || t == T_char_ || t == T_bitset;
}

int64_t match_literal(engine& e, const cell& r, uint32_t pos) {
    uint32_t end = end_of(e);
    uint8_t t = r.type();
    if (pos > end) return -1;
    if (e.is_block) {
        if (pos >= end) return -1;
        return in_block(e, r, pos);
    }
    if (t == T_datatype || t == T_typeset) {
        if (!e.is_binary) error::raise(error::cat_script, error::script_parse_unsupported);
        return scan_value(e, r, pos, end);
    }
    if (e.is_binary) {
        if (is_text(t)) return text_in_binary(e, r, pos, end);
        if (t != T_bitset && t != T_integer && t != T_char_ && t != T_binary)
            fail_with(error::script_parse_rule, r);
        if (t == T_binary) { // before the end test: an empty binary matches at the end too
            uint32_t n = series::rs_abs_length_q(&r);
            n = r.w1 < n ? n - r.w1 : 0;
            if (end - pos < n) return -1;
            const uint8_t* in = memory::buffer_of(e.in.w2)->head + pos;
            const uint8_t* v = memory::buffer_of(r.w2)->head + r.w1;
            return std::memcmp(in, v, n) == 0 ? static_cast<int64_t>(pos) + n : -1;
        }
        if (pos >= end) return -1;
        uint8_t b = memory::buffer_of(e.in.w2)->head[pos];
        switch (t) {
        case T_bitset: return string::bitset_has(&r, b) ? int64_t{pos} + 1 : -1;
        case T_integer: return static_cast<int32_t>(r.w2) == b ? int64_t{pos} + 1 : -1;
        case T_char_: {
            uint8_t u[4];
            uint32_t n = utf8_of(r.w2, u);
            return bytes_at(e, u, n, pos, end);
        }
        default: fail_with(error::script_parse_rule, r);
        }
    }
    if (is_text(t)) return text_in_string(e, r, pos, end);
    if (t != T_char_ && t != T_bitset) fail_with(error::script_parse_rule, r);
    if (pos >= end) return -1;
    const series_buffer* in = memory::buffer_of(e.in.w2);
    uint32_t cp = char_at(in, string::unit_of(in), pos);
    switch (t) {
    case T_char_: return same_char(cp, r.w2, e.case_) ? int64_t{pos} + 1 : -1;
    case T_bitset: return string::bitset_has(&r, cp) ? int64_t{pos} + 1 : -1;
    default: fail_with(error::script_parse_rule, r);
    }
}

// }==

} // namespace zyl::parse
