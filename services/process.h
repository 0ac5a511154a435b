// services/process.h: running external programs: command-line splitting, posix_spawn with
// pipes, one poll loop that feeds standard input and drains both outputs, and the reaping
// of children nobody waits for. Plain bytes in; the outputs go to sinks of the caller's, so
// that a big capture lands in its final buffer as it arrives, held once.
//
// Every descriptor the child gets besides 0-2 is closed at its start, its signal mask is
// empty and SIGPIPE and SIGXFSZ are at their default, whatever this process set for itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zyl::process {

// Splits command text [text] into [argv] as a shell would split it, without expanding
// anything: blanks separate, single quotes keep their text as it is, double quotes group
// (with \" and \\ as escapes), a backslash outside quotes escapes the next character.
// False for an unclosed quote or a NUL.
bool split_command(std::string_view text, std::vector<std::string>& argv);

// Where one standard stream of the child goes.
enum class stream_kind { null_device, inherit, bytes, file };

// Where a captured output's bytes go as they arrive. A member may raise: the child is then
// killed and reaped before the exception goes on.
struct capture_sink {
    // Takes the next [n] bytes at [p]; false when they would pass the capture's limit.
    virtual bool take(const uint8_t* p, size_t n) = 0;
    virtual ~capture_sink() = default;
};

// A capture into a vector, up to [limit] bytes; growth the system refuses ends the run as
// no_memory.
struct byte_capture final : capture_sink {
    std::vector<uint8_t> bytes;
    size_t limit = SIZE_MAX;
    bool take(const uint8_t* p, size_t n) override;
};

struct stream_spec {
    stream_kind kind = stream_kind::null_device;
    std::string path;              // file
    const uint8_t* data = nullptr; // bytes (input only): must stay valid while the call runs
    size_t length = 0;
    capture_sink* sink = nullptr;  // bytes (output, required)
};

struct spec {
    std::vector<std::string> argv; // argv[0] is looked up on PATH
    stream_spec in, out, err;
    bool wait = false;           // wait for the end (forced by any bytes stream)
    bool detach = false;         // a session of its own (browse)
    // A program that is not there exits 127 with "NAME: not found" on its error stream, as a
    // shell would report it, rather than failing to start. Nothing is handed to a shell.
    bool missing_is_127 = false;
    int timeout_ms = -1;         // waiting longer kills the child (the clipboard tools)
};

enum class outcome {
    exited,      // status holds the exit status, or 128 + the signal
    started,     // not waited for: pid holds the child, reaped later
    not_started, // the program, a pipe or a redirection file could not be opened
    too_large,   // a sink refused its bytes: the child was killed and reaped
    no_memory,   // a capture could not grow: the child was killed and reaped
    timed_out,   // timeout_ms passed: the child was killed and reaped
};

struct result {
    outcome how = outcome::not_started;
    int status = -1;
    pid_t pid = 0;
    bool error_too_large = false; // which capture passed the limit
};

// Runs [s]. Reaps finished children of earlier unwaited runs first.
result run(const spec& s);

// Whether program [name] is an executable file on PATH.
bool on_path(const char* name);

// Reaps, without waiting, the children started without waiting that have ended.
void reap_started();

} // namespace zyl::process
