// services/file_replace.h: how a whole-file write reaches its target without ever leaving it
// half-written, over plain POSIX calls; errors come back as errno values and no run-time
// memory is touched.
//
// A regular file with one link, or a new file, is replaced: the bytes go to a temporary file
// in the same folder (unnamed, O_TMPFILE, where the file system has it), which is renamed
// over the target at commit. A temporary holds an exclusive flock for as long as its writer
// lives, so one whose writer was killed is known by its lock being free: a replacement
// removes those of its own target (".NAME.zyl-N.tmp") that it finds.
// A regular file that must be written in place (a hard-linked one, or one in a folder that
// takes no new file) is rewritten only once its new bytes are all known and their space is
// reserved, so that a refusal leaves its old content whole. Where a temporary can be made
// beside it (a hard-linked file), the bytes go there and are copied over at commit; else
// they are held in memory. While the target is overwritten SIGINT, SIGTERM and SIGHUP are
// held back and taken once it is whole again; SIGKILL then still leaves it part-written.
// Anything else (a device, a pipe) is truncated and written as the bytes come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyl::files::replace {

enum class route { stream, temporary, copied, in_place };

struct target {
    int fd = -1;                // where the bytes go: the target, or its temporary
    int over = -1;              // copied: the target, overwritten from the temporary at commit
    route how = route::stream;
    bool owned = true;          // false for a descriptor of the caller's (standard output)
    bool unnamed = false;       // a temporary made with O_TMPFILE: named only at commit
    std::string temp;           // the named temporary, while it exists
    std::string real;           // what the temporary replaces or is copied over (links resolved)
    std::vector<uint8_t> held;  // in_place: the bytes, written at commit
    ~target();                  // an uncommitted write is abandoned: its temporary removed
};

// Opens [path] for a whole-file write into [t]. An existing target must be writable by this
// process as open(2) would judge it (root passes, as there). Returns 0 or an errno value.
int open(const std::string& path, target& t);

// Writes [n] bytes of [p] (held in memory for an in-place write without a temporary).
// Returns 0 or an errno value.
int put(target& t, const uint8_t* p, size_t n);

// Finishes the write: the temporary is renamed or copied over the target, held bytes are
// written.
// Returns 0 or an errno value; on failure the target keeps its old content.
int commit(target& t);

// {== A write made ready beforehand
//
// For a place where only async-signal-safe calls may run (a signal handler that ends the
// process): prepare does all that allocates, write_prepared only plain system calls. It makes
// the target's folder (and its parents) when missing, writes a locked temporary beside the
// target and renames it over; a target that is not a regular file with one link is left as
// it is (its other routes need memory).

constexpr int PREPARED_TEMPS = 8; // the temporary names tried in turn

struct prepared {
    std::string real;                  // the target
    std::string folder;                // its folder, with its "/"
    std::string temps[PREPARED_TEMPS]; // the temporaries' names
    std::vector<uint8_t> bytes;
};

// Readies [p] to write the [n] bytes of [bytes] to [path].
void prepare(prepared& p, const std::string& path, const uint8_t* bytes, size_t n);

// Writes [p] (its folder string is used in place); async-signal-safe. Returns 0 or an errno
// value; on failure the target keeps its old content.
int write_prepared(prepared& p);

// }==

} // namespace zyl::files::replace
