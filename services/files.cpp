// services/files.cpp: the file service over POSIX: whole-file reads (files, pipes and /proc
// files alike), sorted folder listings, whole-file writes (services/file_replace.h) and the
// small questions of the routines. Interface and invariants: services/files.h.
#include "services/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <immintrin.h>
#include <memory>
#include <new>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/file_url.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "eval/actions.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/platform/console_output.h"
#include "runtime/unicode.h"
#include "services/file_replace.h"
#include "services/text_load.h"

namespace zyl::files {

namespace {

// {== Paths and errors

// The system's path of file [value], copied out of the run-time's buffers.
std::string local_path(const cell* value) {
    node_id conv = 0;
    collector::keep_node k_conv{&conv};
    return file::to_local_path(value, conv);
}

// Raises access [id] with file [value] and the system's reason for [err].
[[noreturn]] void raise_system(int32_t id, const cell* value, int err) {
    cell file = *value;
    collector::keep k_file{&file};
    cell* reason = string::from_utf8(stack::push_slot(), std::strerror(err));
    error::raise(error::cat_access, id, &file, reason);
}

[[noreturn]] void cannot_open(const cell* value, int err) { raise_system(error::access_cannot_open, value, err); }

// Closes a descriptor when the scope ends, also when an error unwinds it.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to [n] bytes into [p], over short counts and interrupted calls, to the end of
// the file, from its offset or at [at] when that is not negative; returns the bytes read,
// or -1 with errno set.
int64_t read_full(int fd, uint8_t* p, size_t n, int64_t at = -1) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = at < 0 ? ::read(fd, p + got, n - got) : ::pread(fd, p + got, n - got, at + int64_t(got));
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += size_t(r);
    }
    return int64_t(got);
}

// }==
// {== Reading

// The empty result of a read: "", #{} or [].
cell* empty_result(bool binary, bool lines, cell* out) {
    if (binary) return binary::make_at(out, 1);
    if (lines) return block::make_at(out, 1);
    return string::make_at(out, 1);
}

// Makes [out] a block of the LF-ended lines of [p, p + n) (one CR before an LF dropped).
cell* split_lines(const uint8_t* p, size_t n, cell* out) {
    const uint8_t* end = p + n;
    int32_t count = int32_t(std::count(p, end, uint8_t('\n'))) + 1;
    block::make_at(out, count);
    node_id blk = out->w2;
    while (p < end) {
        const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
        const uint8_t* stop = lf ? lf : end;
        size_t len = size_t(stop - p);
        if (lf && len > 0 && stop[-1] == '\r') len--;
        string::load_in(p, int64_t(len), blk, string::ENCODING_UTF8);
        p = lf ? lf + 1 : end;
    }
    return out;
}

// Where UTF-8 text starts: past a leading byte-order mark of the [n] bytes at [p].
size_t text_start(const uint8_t* p, size_t n) { return n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0; }

// The text of the UTF-8 bytes [at]() from [from] to [n], measured [m], made in [out] at its
// final size and width. [at] answers where the bytes are once [out] is made: they may lie in
// a series that the allocation moves.
template <typename F>
cell* decode_text(F at, size_t from, size_t n, const text_load::measure_t& m, const cell* source, cell* out) {
    if (m.chars * m.unit > MAX_BUFFER_BYTES) error::raise(error::cat_internal, error::internal_limit_hit, source);
    string::make_at_sized(out, uint32_t(std::max<uint64_t>(m.chars, 1)), m.unit);
    series_buffer* b = memory::buffer_of(out->w2); // nothing allocates while it decodes
    b->tail = text_load::decode(at() + from, n - from, b->head, m);
    return out;
}

// Makes [out] the value of the bytes read: a binary!, lines or UTF-8 text.
cell* value_of_bytes(const uint8_t* p, size_t n, bool binary, bool lines, const cell* source, cell* out) {
    if (binary) {
        binary::make_at(out, uint32_t(std::max<size_t>(n, 1)));
        binary::append_bytes(out, p, uint32_t(n));
        return out;
    }
    if (lines) return split_lines(p, n, out);
    size_t from = text_start(p, n);
    return decode_text([p] { return p; }, from, n, text_load::measure(p + from, n - from), source, out);
}

// Makes [out] the lines of the first [n] bytes of series [node]. Their loader allocates, which
// may move the series, so it reads a copy; memory refused for that copy is internal no-memory,
// which a script can catch (an escaping std::bad_alloc would end the process).
cell* lines_of_series(node_id node, size_t n, cell* out) {
    std::unique_ptr<uint8_t[]> bytes;
    try {
        bytes.reset(new uint8_t[n + 1]);
    } catch (const std::bad_alloc&) {
        error::raise(error::cat_internal, error::internal_no_memory);
    }
    std::memcpy(bytes.get(), memory::buffer_of(node)->head, n);
    return split_lines(bytes.get(), n, out);
}

// Reads [fd] to its end into a binary! at [out], skipping [seek] bytes and keeping at most
// [part]. The bytes go straight into the value, whose buffer grows where it lies once big, so
// a stream is held once: a pipe of a gigabyte costs a gigabyte, not two.
cell* stream_binary(int fd, int64_t part, int64_t seek, const cell* source, cell* out) {
    uint8_t scratch[65536];
    for (int64_t skip = std::max<int64_t>(seek, 0); skip > 0;) {
        size_t n = size_t(std::min<int64_t>(skip, int64_t(sizeof scratch)));
        int64_t r = read_full(fd, scratch, n);
        if (r < 0) cannot_open(source, errno);
        if (size_t(r) < n) return empty_result(true, false, out);
        skip -= r;
    }
    uint64_t most = part >= 0 ? uint64_t(part) : UINT64_MAX;
    binary::make_at(out, 4096);
    for (;;) {
        uint64_t used = memory::buffer_of(out->w2)->used_bytes();
        if (used >= most) break;
        if (used >= MAX_BUFFER_BYTES) {
            // Full to the value cap: one byte more is past it.
            int64_t r = read_full(fd, scratch, 1);
            if (r < 0) cannot_open(source, errno);
            if (r > 0) error::raise(error::cat_internal, error::internal_limit_hit, source);
            break;
        }
        series_buffer* b = series::tail_room(out->w2, 4096, MAX_BUFFER_BYTES);
        size_t n = size_t(std::min<uint64_t>(uint64_t(b->end() - b->tail), most - used));
        int64_t r = read_full(fd, b->tail, n);
        if (r < 0) cannot_open(source, errno);
        b->tail += r;
        if (size_t(r) < n) break;
    }
    return out;
}

// stream_binary for a text or lines: the bytes, held on the stack, are made the value from
// their series.
cell* stream_text(int fd, int64_t part, int64_t seek, bool lines, const cell* source, cell* out) {
    cell* raw = stream_binary(fd, part, seek, source, stack::push_slot());
    node_id n = raw->w2;
    const series_buffer* b = memory::buffer_of(n);
    size_t got = b->used_bytes();
    if (got == 0) {
        empty_result(false, lines, out);
    } else if (lines) {
        lines_of_series(n, got, out);
    } else {
        size_t from = text_start(b->head, got);
        text_load::measure_t m = text_load::measure(b->head + from, got - from);
        decode_text([n] { return memory::buffer_of(n)->head; }, from, got, m, source, out);
    }
    stack::pop(1);
    return out;
}

// Whether the [n] bytes at [p] are all ASCII, 64 at a time.
bool all_ascii_sse2(const uint8_t* p, size_t n) {
    size_t i = 0;
    __m128i any = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        auto at = [p, i](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k)); };
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48))));
    }
    uint32_t rest = 0;
    for (; i < n; i++) rest |= p[i];
    return _mm_movemask_epi8(any) == 0 && rest < 0x80;
}

// The same, 128 at a time: half the instructions over a text read.
__attribute__((target("avx2"))) bool all_ascii_avx2(const uint8_t* p, size_t n) {
    size_t i = 0;
    __m256i any = _mm256_setzero_si256();
    for (; i + 128 <= n; i += 128) {
        const auto* v = reinterpret_cast<const __m256i*>(p + i);
        __m256i a = _mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1));
        __m256i b = _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
        any = _mm256_or_si256(any, _mm256_or_si256(a, b));
    }
    return _mm256_movemask_epi8(any) == 0 && all_ascii_sse2(p + i, n - i);
}

bool (*pick_all_ascii())(const uint8_t*, size_t) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &all_ascii_avx2 : &all_ascii_sse2;
}

bool (*const all_ascii)(const uint8_t*, size_t) = pick_all_ascii();

// What reading a text found: whether every piece so far was ASCII, else where the text
// starts (past a byte-order mark) and its measure as UTF-8.
struct text_measure {
    bool ascii = true;
    size_t held = 0; // the bytes read into the series: up to the end of the first other piece
    size_t from = 0;
    text_load::measure_t m{0, 1};
};

// Measures the [n] bytes [piece] read at offset [at] of the text. The ASCII bytes before the
// first other piece count one character each.
void scan(const uint8_t* piece, size_t at, size_t n, text_measure& t) {
    size_t skip = 0;
    if (t.ascii) {
        if (all_ascii(piece, n)) return;
        t.ascii = false;
        t.m.chars = at;
        if (at == 0) skip = t.from = text_start(piece, n);
    }
    text_load::measure_t m = text_load::measure(piece + skip, n - skip);
    t.m.chars += m.chars;
    t.m.unit = std::max(t.m.unit, m.unit);
}

// Text is read and measured a piece at a time, while each piece is in the cache. A decoded
// piece leaves at most its last 3 bytes (a character it cuts) for the next.
constexpr size_t PIECE = 256 * 1024;
constexpr size_t PIECE_ROOM = PIECE + 3;

// Reads up to [size] bytes of text as read_full does, measuring each piece into [t]: into
// [p] while they are ASCII (the text is then read), from the first other piece on into
// [scratch] (made then), as the text is made from a second read of the file (decode_again):
// made at its width, it is no copy of the bytes.
int64_t read_text(int fd, uint8_t* p, size_t size, text_measure& t, std::unique_ptr<uint8_t[]>& scratch) {
    size_t got = 0;
    while (got < size) {
        size_t want = std::min(PIECE, size - got);
        uint8_t* into = t.ascii ? p + got : scratch.get();
        int64_t r = read_full(fd, into, want);
        if (r < 0) return -1;
        if (t.ascii) t.held = got + size_t(r);
        scan(into, got, size_t(r), t);
        got += size_t(r);
        if (size_t(r) < want) break; // the file ended early
        if (!t.ascii && !scratch) scratch.reset(new uint8_t[PIECE_ROOM]);
    }
    return int64_t(got);
}

// Decodes bytes [from] to [n] of [fd] (from its offset [base]), measured [m], into [out] (text
// of units of [m] ending at [limit]), reading them again a piece at a time through [scratch];
// answers the end of what was written, or null when the file no longer holds what was
// measured (it changed under the read): each piece is measured again first, so nothing is
// written past the room.
uint8_t* decode_again(int fd, int64_t base, size_t from, size_t n, const text_load::measure_t& m, uint8_t* out, uint8_t* limit,
                      uint8_t* scratch) {
    uint64_t chars = 0;
    size_t at = from, kept = 0;
    while (at < n) {
        size_t want = std::min(PIECE, n - at);
        if (read_full(fd, scratch + kept, want, base + int64_t(at)) != int64_t(want)) return nullptr;
        text_load::measure_t piece = text_load::measure(scratch + kept, want);
        chars += piece.chars;
        if (chars > m.chars || piece.unit > m.unit) return nullptr;
        at += want;
        const uint8_t* end = scratch + kept + want;
        const uint8_t* p = scratch;
        // No character may start in the last 3 bytes of a piece: it may continue in the next.
        const uint8_t* stop = at == n ? end : end - std::min<size_t>(3, size_t(end - p));
        out = text_load::decode_part(p, stop, end, out, limit, m.unit);
        kept = size_t(end - p);
        std::memmove(scratch, p, kept);
    }
    return chars == m.chars && kept == 0 ? out : nullptr;
}

// The text of [size] bytes of [fd] from its offset [base], read whole into a series and
// decoded from there: a file changed under the read is read again this way.
cell* read_text_whole(int fd, int64_t base, uint32_t size, const cell* source, cell* out) {
    string::make_at(out, std::max<uint32_t>(size, 1));
    series_buffer* b = memory::buffer_of(out->w2);
    int64_t got = read_full(fd, b->head, size, base);
    if (got < 0) cannot_open(source, errno);
    b->tail = b->head + got;
    if (all_ascii(b->head, size_t(got))) return out;
    // The bytes stay in their series, held on the stack while the text is made.
    cell* raw = stack::push(out);
    node_id n = raw->w2;
    size_t from = text_start(b->head, size_t(got));
    text_load::measure_t m = text_load::measure(b->head + from, size_t(got) - from);
    decode_text([n] { return memory::buffer_of(n)->head; }, from, size_t(got), m, source, out);
    stack::pop(1);
    return out;
}

// Reads [size] bytes of a regular file (from its current offset) straight into a new
// one-byte series in [out]: a binary!, else a string! when the bytes are ASCII. Other text
// is measured as it is read, then decoded from a second read into text made at its size and
// width; lines are made from a copy of the bytes, which their loader needs outside any series.
cell* read_regular(int fd, uint32_t size, bool binary, bool lines, const cell* source, cell* out) {
    int64_t base = ::lseek(fd, 0, SEEK_CUR);
    if (base < 0) cannot_open(source, errno);
    if (binary) binary::make_at(out, std::max<uint32_t>(size, 1));
    else string::make_at(out, std::max<uint32_t>(size, 1));
    series_buffer* b = memory::buffer_of(out->w2); // nothing allocates until the tail is set
    text_measure t;
    std::unique_ptr<uint8_t[]> scratch;
    int64_t got = binary || lines ? read_full(fd, b->head, size) : read_text(fd, b->head, size, t, scratch);
    if (got < 0) cannot_open(source, errno);
    if (binary || lines || t.ascii) b->tail = b->head + got;
    if (binary || (!lines && t.ascii)) return out;
    if (!lines) {
        // What the series holds is decoded from there (on the stack while the text is made),
        // as a piece that ends where it does; what follows is read again.
        if (t.m.chars * t.m.unit > MAX_BUFFER_BYTES) error::raise(error::cat_internal, error::internal_limit_hit, source);
        b->tail = b->head + t.held;
        cell* raw = stack::push(out);
        string::make_at_sized(out, uint32_t(std::max<uint64_t>(t.m.chars, 1)), t.m.unit);
        series_buffer* text = memory::buffer_of(out->w2); // nothing allocates while it decodes
        uint8_t* limit = text->head + t.m.chars * t.m.unit;
        const uint8_t* held = memory::buffer_of(raw->w2)->head;
        const uint8_t* p = held + t.from;
        const uint8_t* end = held + t.held;
        const uint8_t* stop = t.held == size_t(got) ? end : end - std::min<size_t>(3, size_t(end - p));
        uint8_t* at = text_load::decode_part(p, stop, end, text->head, limit, t.m.unit);
        text_load::measure_t rest{t.m.chars - uint64_t(at - text->head) / t.m.unit, t.m.unit};
        if (size_t(p - held) < size_t(got) && !scratch) scratch.reset(new uint8_t[PIECE_ROOM]);
        at = decode_again(fd, base, size_t(p - held), size_t(got), rest, at, limit, scratch.get());
        stack::pop(1);
        if (!at) return read_text_whole(fd, base, size, source, out);
        text->tail = at;
        return out;
    }
    return lines_of_series(out->w2, size_t(got), out);
}

// Lists folder [source] into [out]: its entries but "." and "..", folders (links followed)
// with "/" after their names, sorted by name. Every name is listed, UTF-8 or not.
cell* list_dir(const cell* source, cell* out) {
    std::string path = local_path(source);
    DIR* d = ::opendir(path.c_str());
    if (!d) cannot_open(source, errno);
    std::vector<std::string> names;
    int fd = ::dirfd(d);
    for (;;) {
        errno = 0; // readdir tells its end from a failure by errno alone: a failed fstatat must not count
        dirent* e = ::readdir(d);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string name = e->d_name;
        bool dir = e->d_type == DT_DIR;
        struct stat st;
        if ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && ::fstatat(fd, e->d_name, &st, 0) == 0)
            dir = S_ISDIR(st.st_mode);
        if (dir) name += '/';
        names.push_back(std::move(name));
    }
    int err = errno;
    ::closedir(d);
    if (err) cannot_open(source, err);
    std::sort(names.begin(), names.end());
    block::make_at(out, int32_t(names.size()) + 1);
    for (const std::string& name : names) {
        cell* f = string::load_in(reinterpret_cast<const uint8_t*>(name.data()), int64_t(name.size()), out->w2,
                                  string::ENCODING_NAME);
        cells::set_type(f, T_file);
    }
    return out;
}

// }==
// {== Writing

// Opens the target of a write as [seek] and [append] ask: those two write into the file as
// it is, a whole-file write replaces it (services/file_replace.h).
void open_target(const cell* target, int64_t seek, bool append, replace::target& t) {
    if (!target) {
        t.fd = console::output_fd();
        t.owned = false;
        return;
    }
    std::string path = local_path(target);
    if (append || seek >= 0) {
        t.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
        if (t.fd < 0) cannot_open(target, errno);
        if (!append && seek > 0 && ::lseek(t.fd, seek, SEEK_SET) < 0) cannot_open(target, errno);
        return;
    }
    if (int e = replace::open(path, t)) cannot_open(target, e);
}

// The bytes to write for [value]: a text's UTF-8 (at most [part] characters), a binary's
// bytes (at most [part]), else the UTF-8 of its mold. [part] < 0: all. The bytes stay valid
// until the next allocation.
const uint8_t* value_bytes(const cell* value, int64_t part, node_id& conv, size_t& n) {
    uint8_t t = value->type();
    if (t == T_binary) {
        cell b = *value;
        uint32_t len = binary::rs_length_q(&b);
        n = part >= 0 && part < len ? size_t(part) : len;
        return binary::head_pointer(&b);
    }
    cell text = *value;
    if (!string::is_text_type(t)) {
        cell* buffer = string::push_new(16);
        actions::mold_typed(value, buffer, false, false, false, nullptr, INT32_MAX, 0);
        string::refuse_surrogates(buffer, 0, string::length_of(buffer));
        text = *buffer;
        stack::pop(1); // [text] is what conv is made from next; nothing allocates in between
        collector::keep k_text{&text};
        int64_t length = part;
        const uint8_t* p = unicode::to_utf8(&text, length, conv);
        n = size_t(length);
        return p;
    }
    int64_t length = part;
    const uint8_t* p = unicode::to_utf8(&text, length, conv);
    n = size_t(length);
    return p;
}

// A refused write: cannot-open with file [target] and the reason [err], or with none for
// the standard output.
[[noreturn]] void write_failed(const cell* target, int err) {
    if (target) cannot_open(target, err);
    error::raise(error::cat_access, error::access_cannot_open, &none_value);
}

// Raises script invalid-char for a surrogate in text [value] (at most [part] characters;
// all when negative): its UTF-8 is no text that read or load takes back, and writing the
// byte that a name's stand-in stands for would make the file no UTF-8 at all.
void refuse_unwritable(const cell* value, int64_t part) {
    if (!string::is_text_type(value->type())) return;
    uint32_t len = string::length_of(value);
    uint32_t count = part >= 0 && part < len ? uint32_t(part) : len;
    string::refuse_surrogates(value, std::min(value->w1, string::rs_abs_length_q(value)), count);
}

// Writes [value]'s bytes, then an LF when [lf]; returns the bytes of the value.
size_t write_value(replace::target& t, const cell* value, int64_t part, bool lf, const cell* target) {
    node_id conv = 0;
    collector::keep_node k_conv{&conv};
    size_t n = 0;
    const uint8_t* p = value_bytes(value, part, conv, n);
    static const uint8_t LF = '\n';
    int e = replace::put(t, p, n);
    if (!e && lf) e = replace::put(t, &LF, 1);
    if (e) write_failed(target, e);
    return n;
}

// The count of a /part argument: an integer! (a negative one writes nothing), else
// invalid-refine-arg.
int64_t part_count(const cell* part) {
    if (!part) return -1;
    if (part->type() == T_integer) return integer::get(part);
    cell w = word::load("part");
    cells::set_type(&w, T_refinement);
    error::raise(error::cat_script, error::script_invalid_refine_arg, &w, part);
}

// }==

} // namespace

cell* bytes_to_value(const uint8_t* p, size_t n, bool binary, bool lines, cell* out) {
    return value_of_bytes(p, n, binary, lines, &none_value, out);
}

bool is_dir_path(const cell* value) {
    cell v = *value;
    uint32_t len = string::length_of(&v);
    if (len == 0) return false;
    uint32_t from = v.w1, end = from + len;
    auto at = [&](uint32_t i) { return string::rs_abs_char_at(&v, i); };
    if (at(end - 1) == '/') return true;
    uint32_t dots = 0;
    while (dots < 2 && dots < len && at(end - 1 - dots) == '.') dots++;
    if (dots == 0) return false;
    return dots == len || at(end - 1 - dots) == '/';
}

cell* read(const cell* source, int64_t part, int64_t seek, bool binary, bool lines, cell* out) {
    if (is_dir_path(source)) return list_dir(source, out);
    std::string path = local_path(source);
    fd_guard fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) cannot_open(source, errno);
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) cannot_open(source, errno);
    if (S_ISDIR(st.st_mode)) cannot_open(source, EISDIR);
    if (part == 0) return empty_result(binary, lines, out);
    // A regular file with a size is read in one go; anything else streams to its end.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        if (binary) return stream_binary(fd.fd, part, seek, source, out);
        return stream_text(fd.fd, part, seek, lines, source, out);
    }
    int64_t size = st.st_size;
    if (seek > 0) {
        if (seek >= size) return empty_result(binary, lines, out);
        if (::lseek(fd.fd, seek, SEEK_SET) < 0) cannot_open(source, errno);
        size -= seek;
    }
    if (part > 0 && part < size) size = part;
    if (uint64_t(size) > MAX_BUFFER_BYTES) error::raise(error::cat_internal, error::internal_limit_hit, source);
    return read_regular(fd.fd, uint32_t(size), binary, lines, source, out);
}

int64_t write(const cell* target, const cell* data, const cell* part, int64_t seek, bool append, bool lines) {
    int64_t count = part_count(part);
    if (part && count < 0) return -1; // the target is not even opened
    cell file = target ? *target : none_value;
    cell value = *data;
    collector::keep k_file{&file};
    collector::keep k_value{&value};
    const cell* named = target ? &file : nullptr;
    // Text that cannot be written is refused before the target is opened or appended to.
    if (lines && series::is_any_block(value.type())) {
        for (uint32_t i = value.w1; i < uint32_t(series::length(value.w2)); i++)
            refuse_unwritable(&block::cells_of(value.w2)[i], -1);
    } else {
        refuse_unwritable(&value, count);
    }
    replace::target t;
    open_target(named, seek, append, t);
    size_t written = 0;
    if (lines && series::is_any_block(value.type())) {
        for (uint32_t i = value.w1; i < uint32_t(series::length(value.w2)); i++) {
            cell item = block::cells_of(value.w2)[i];
            collector::keep k_item{&item};
            written = write_value(t, &item, -1, true, named);
        }
    } else {
        written = write_value(t, &value, count, lines, named);
    }
    if (int e = replace::commit(t)) write_failed(named, e);
    return int64_t(written);
}

bool remove(const cell* value) {
    std::string path = local_path(value);
    return (is_dir_path(value) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

bool rename(const cell* from, const cell* to) {
    std::string a = local_path(from);
    std::string b = local_path(to);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: check first, then rename.
    struct stat st;
    if (::lstat(b.c_str(), &st) == 0) return false;
    return ::rename(a.c_str(), b.c_str()) == 0;
}

bool exists(const cell* value) {
    struct stat st;
    return ::stat(local_path(value).c_str(), &st) == 0;
}

void create_dir(const cell* value) {
    if (::mkdir(local_path(value).c_str(), 0777) != 0) raise_system(error::access_no_create, value, errno);
}

int64_t size_of(const cell* value) {
    struct stat st;
    if (::stat(local_path(value).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

bool modified(const cell* value, int64_t& seconds, int32_t& nanoseconds) {
    struct stat st;
    if (::stat(local_path(value).c_str(), &st) != 0) return false;
    seconds = st.st_mtim.tv_sec;
    nanoseconds = int32_t(st.st_mtim.tv_nsec);
    return true;
}

} // namespace zyl::files
