// services/zstd_decode.cpp: zstd frames, blocks, literals and sequences decoded into one
// output buffer.
//
// Huffman and RLE literals are decoded into the tail of the block's output room and the
// sequences then run from the front: every write stays below the literals not yet used, so
// one buffer is enough. Measuring walks the frames without output: known content sizes are
// taken on trust once the blocks could produce them, and a second pass counts exactly when
// that estimate is large next to the input.
#include "services/zstd_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <emmintrin.h>

#include "services/checksum.h"
#include "services/deflate.h"
#include "services/zstd_format.h"

namespace zyl::compress {

using namespace zstd;

namespace {

struct huf_entry {
    uint8_t symbol, bits;
};

// A sequence-decoding state with its symbol's meaning looked up when the table is read: the
// value it codes before its extra bits (a length's base, or 1 << code for an offset), the
// count of those bits, and the next state's base and bits. The loop then reads no second
// table on its longest chain of dependent loads.
struct seq_entry {
    uint32_t value;
    uint16_t next;
    uint8_t bits;
    uint8_t extra;
};

// What one frame's blocks carry over: repeat offsets, the last sequence tables and the last
// Huffman table. It starts afresh at every frame, so a frame never leans on an earlier one.
struct dstate {
    uint32_t rep[3];
    int logs[3]; // -1: no table yet
    int huf_log; // -1: no table yet
    seq_entry tables[3][512];
    huf_entry huf[1 << HUF_MAX_LOG];
    // The same table read two codes at a time, made when a large literals section first
    // needs it: each entry's two symbols (the second may be unused), its bits and how many
    // symbols it gives, lowest byte first.
    uint32_t pairs[1 << HUF_MAX_LOG];
    bool pairs_ready;
    void reset() {
        rep[0] = 1, rep[1] = 4, rep[2] = 8;
        logs[0] = logs[1] = logs[2] = huf_log = -1;
        pairs_ready = false;
    }
};

struct frame_info {
    size_t header; // bytes after the magic
    bool checksum, has_size;
    uint64_t content;
    size_t block_max;
};

// The frame header after the magic, at [p] with [len] bytes left.
bool read_frame_header(const uint8_t* p, size_t len, frame_info& f) {
    if (len < 1) return false;
    uint8_t d = p[0];
    int size_flag = d >> 6, dict_flag = d & 3;
    bool single = d & 0x20;
    if (d & 0x08) return false;
    f.checksum = d & 0x04;
    size_t dict_bytes = dict_flag == 3 ? 4 : size_t(dict_flag);
    size_t size_bytes = size_flag == 0 ? (single ? 1 : 0) : size_t(1) << size_flag;
    size_t need = 1 + (single ? 0 : 1) + dict_bytes + size_bytes;
    if (len < need) return false;
    size_t q = 1;
    uint64_t window = 0;
    if (!single) {
        int e = p[q] >> 3, mantissa = p[q] & 7;
        if (e > 21) return false;
        window = e == 21 ? BLOCK_MAX : (uint64_t(1) << (e + 10)) + ((uint64_t(1) << (e + 10)) / 8) * mantissa;
        q++;
    }
    uint32_t dict = 0;
    for (size_t i = 0; i < dict_bytes; i++) dict |= uint32_t(p[q + i]) << (8 * i);
    if (dict) return false; // no dictionaries
    q += dict_bytes;
    f.has_size = size_bytes != 0;
    f.content = 0;
    for (size_t i = 0; i < size_bytes; i++) f.content |= uint64_t(p[q + i]) << (8 * i);
    if (size_bytes == 2) f.content += 256;
    if (f.content >= MAX_CONTENT) return false;
    f.header = need;
    uint64_t max = single ? f.content : window;
    f.block_max = size_t(std::min<uint64_t>(BLOCK_MAX, max));
    return true;
}

// {== Literals

// Masks of the low 0 to 63 bits: a load is cheaper than making one.
constexpr auto LOW_BITS = [] {
    std::array<uint64_t, 64> m{};
    for (unsigned n = 1; n < 64; n++) m[n] = (uint64_t(1) << n) - 1;
    return m;
}();

// A backward bit stream read through a 64-bit window that is reloaded between reads: the
// reader of the sequences and the Huffman streams. [left] counts the window's bits not yet
// read, from the bottom, so that a read is a subtraction, a shift and a mask; below zero the
// stream has been read past its start. The stream is used up exactly when the window sits at
// its start with none left. A stream of fewer than 8 bytes is read from a zero-padded copy
// in the caller's [pad], so no load passes its ends; the pad lives apart so that the reader
// itself can stay in registers.
struct window_bits {
    const uint8_t* start;
    const uint8_t* at;
    uint64_t window;
    int left;

    // False for an empty stream or one whose last byte has no end marker.
    bool open(const uint8_t* p, size_t len, uint8_t* pad) {
        if (len == 0 || p[len - 1] == 0) return false;
        if (len >= 8) {
            start = p, at = p + len - 8;
        } else {
            std::memset(pad, 0, 8);
            std::memcpy(pad, p, len);
            start = at = pad;
        }
        std::memcpy(&window, at, 8);
        left = 56 - 8 * int(8 - std::min<size_t>(len, 8)) + highbit(p[len - 1]);
        return true;
    }
    // The next [n] bits (0 to 57 since the last reload). Past the stream's start the bits are
    // garbage, which callers check before trusting them.
    uint64_t read(unsigned n) {
        left -= int(n);
        return (window >> (left & 63)) & LOW_BITS[n];
    }
    // The next bits without taking them, topmost first, zeros below the window's end: the
    // window's unread bits shifted up to the top and down by [drop]. [left] must be above 0.
    unsigned peek(unsigned drop) const { return unsigned((window << (64 - left)) >> drop); }
    // Moves the window back over the whole bytes taken: at least 57 bits are then ready
    // unless the start is near.
    void reload() {
        unsigned taken = unsigned(64 - left);
        if (at - start >= 8) {
            at -= taken >> 3;
            left += int(taken & ~7u);
        } else {
            if (left < 0) return; // overrun: left for the caller to see
            size_t back = std::min(size_t(taken >> 3), size_t(at - start));
            at -= back;
            left += int(8 * back);
        }
        std::memcpy(&window, at, 8);
    }
    bool overrun() const { return left < 0; }
    bool done() const { return at == start && left == 0; }
};

// Reads a Huffman table description into [st]; answers the bytes it took, 0 when malformed.
size_t read_huffman(const uint8_t* p, size_t len, dstate& st) {
    if (len == 0) return 0;
    uint8_t w[256];
    int n = 0;
    size_t used;
    if (p[0] >= 128) { // weights as 4-bit fields
        n = p[0] - 127;
        used = 1 + size_t(n + 1) / 2;
        if (used > len) return 0;
        for (int i = 0; i < n; i++) w[i] = (p[1 + i / 2] >> (i & 1 ? 0 : 4)) & 15;
    } else { // weights coded by FSE with two interleaved states
        used = 1 + size_t(p[0]);
        if (p[0] == 0 || used > len) return 0;
        int16_t norm[16];
        int log;
        size_t h = read_ncount(p + 1, p[0], HUF_MAX_LOG, HUF_WEIGHT_LOG, norm, log);
        fse_entry t[1 << HUF_WEIGHT_LOG];
        back_bits b;
        if (!h || !build_fse_table(t, norm, HUF_MAX_LOG, log) || !b.open(p + 1 + h, p[0] - h)) return 0;
        uint32_t s1 = uint32_t(b.read(log)), s2 = uint32_t(b.read(log));
        if (b.pos < 0) return 0;
        for (;;) {
            if (n > 253) return 0;
            w[n++] = t[s1].symbol;
            s1 = t[s1].base + uint32_t(b.read(t[s1].bits));
            if (b.pos < 0) {
                w[n++] = t[s2].symbol;
                break;
            }
            w[n++] = t[s2].symbol;
            s2 = t[s2].base + uint32_t(b.read(t[s2].bits));
            if (b.pos < 0) {
                w[n++] = t[s1].symbol;
                break;
            }
        }
    }
    uint32_t sum = 0;
    for (int i = 0; i < n; i++)
        if (w[i]) sum += 1u << (w[i] - 1);
    if (sum == 0) return 0;
    int max_bits = highbit(sum) + 1;
    uint32_t rest = (1u << max_bits) - sum;
    if (max_bits > HUF_MAX_LOG || (rest & (rest - 1))) return 0; // the last weight must complete the tree
    w[n++] = uint8_t(highbit(rest) + 1);
    uint32_t start[HUF_MAX_LOG + 2] = {}, count[HUF_MAX_LOG + 2] = {};
    for (int i = 0; i < n; i++) count[w[i]]++;
    for (int k = 1, at = 0; k <= max_bits; k++) {
        start[k] = uint32_t(at);
        at += int(count[k] << (k - 1));
    }
    for (int s = 0; s < n; s++) {
        if (!w[s]) continue;
        huf_entry e{uint8_t(s), uint8_t(max_bits + 1 - w[s])};
        uint32_t span = 1u << (w[s] - 1);
        std::fill(st.huf + start[w[s]], st.huf + start[w[s]] + span, e);
        start[w[s]] += span;
    }
    st.huf_log = max_bits;
    st.pairs_ready = false;
    return used;
}

// Fills the two-code table: a code, and the one after it when the bits below the first
// still hold all of it.
void make_pairs(dstate& st) {
    const int log = st.huf_log;
    const uint32_t mask = (1u << log) - 1;
    for (uint32_t at = 0; at <= mask; at++) {
        const huf_entry a = st.huf[at], b = st.huf[(at << a.bits) & mask];
        st.pairs[at] = b.bits <= log - a.bits
                           ? uint32_t(a.symbol) | uint32_t(b.symbol) << 8 | uint32_t(a.bits + b.bits) << 16 | 2u << 24
                           : uint32_t(a.symbol) | uint32_t(a.bits) << 16 | 1u << 24;
    }
    st.pairs_ready = true;
}

// Decodes [count] literals into [out] from each of [K] Huffman streams ([p], [len]), each of
// which must be used exactly. The streams go side by side, five codes each a reload, while
// all are far from their starts and their ends; each then finishes alone. With [PAIRS] a
// look-up gives one or two symbols, both stored at once. The loops over the streams are
// unrolled so that the readers stay in registers.
template <int K, bool PAIRS>
[[gnu::always_inline]] inline bool huffman_streams(const uint8_t* const* p, const size_t* len, uint8_t* const* out,
                                                   const size_t* count, const dstate& st) {
    window_bits b[K];
    uint8_t pad[K][8];
#pragma GCC unroll 4
    for (int s = 0; s < K; s++)
        if (!b[s].open(p[s], len[s], pad[s])) return false;
    const huf_entry* t = st.huf;
    const unsigned drop = unsigned(64 - st.huf_log);
    const int log = st.huf_log;
    const uint64_t mask = LOW_BITS[log];
    size_t done[K] = {}; // symbols decoded in each stream
    for (;;) {
        bool far = true;
        // Five codes give up to 10 symbols, and a pair stores 2 bytes even when it gives 1.
#pragma GCC unroll 4
        for (int s = 0; s < K; s++) far &= (b[s].at - b[s].start >= 8) & (done[s] + 11 <= count[s]);
        if (!far) break;
        // 5 x 11 bits fit the 57 a reload gives, so at least [log] bits are left before each
        // code: it is read from the window's unread bits, [log] below their top.
        int low[K];
#pragma GCC unroll 4
        for (int s = 0; s < K; s++) b[s].reload(), low[s] = b[s].left - log;
#pragma GCC unroll 5
        for (int j = 0; j < 5; j++) {
#pragma GCC unroll 4
            for (int s = 0; s < K; s++) {
                if constexpr (PAIRS) {
                    uint32_t e = st.pairs[(b[s].window >> low[s]) & mask];
                    uint16_t two = uint16_t(e);
                    std::memcpy(out[s] + done[s], &two, 2);
                    low[s] -= int(e >> 16 & 0xFF);
                    done[s] += e >> 24;
                } else {
                    huf_entry e = t[(b[s].window >> low[s]) & mask];
                    out[s][done[s]++] = e.symbol;
                    low[s] -= e.bits;
                }
            }
        }
#pragma GCC unroll 4
        for (int s = 0; s < K; s++) b[s].left = low[s] + log;
    }
    for (int s = 0; s < K; s++) {
        window_bits& r = b[s];
        for (size_t j = done[s]; j < count[s]; j++) {
            r.reload();
            if (r.left <= 0) return false; // the stream ran out first
            huf_entry e = t[r.peek(drop)];
            out[s][j] = e.symbol;
            r.left -= e.bits;
        }
        if (!r.done()) return false;
    }
    return true;
}

// The literals of [K] streams: through the two-code table when there are enough of them to
// pay for making it.
template <int K>
[[gnu::always_inline]] inline bool huffman_literals(const uint8_t* const* p, const size_t* len, uint8_t* const* out,
                                                    const size_t* count, size_t total, dstate& st) {
    if (total < 4096 && !st.pairs_ready) return huffman_streams<K, false>(p, len, out, count, st);
    if (!st.pairs_ready) make_pairs(st);
    return huffman_streams<K, true>(p, len, out, count, st);
}

struct literals {
    const uint8_t* at; // where the literals are (in the input, or the output's tail)
    size_t size;
    bool in_tail;
};

// The literals section of the [n] bytes at [p]: answers OK with the bytes it took in [used],
// TOO_SMALL when [room] cannot hold them, MALFORMED otherwise. When [tail_end] is null they
// are only checked.
[[gnu::always_inline]] inline int read_literals(const uint8_t* p, size_t n, dstate& st, uint8_t* tail_end, size_t room, size_t block_max,
                  literals& lit, size_t& used) {
    if (n == 0) return MALFORMED;
    int type = p[0] & 3, form = (p[0] >> 2) & 3;
    lit.in_tail = false;
    if (type == LT_RAW || type == LT_RLE) {
        size_t head = form == 1 ? 2 : form == 3 ? 3 : 1;
        if (n < head) return MALFORMED;
        lit.size = form == 1 ? (p[0] >> 4) + (size_t(p[1]) << 4)
                   : form == 3 ? (p[0] >> 4) + (size_t(p[1]) << 4) + (size_t(p[2]) << 12)
                               : size_t(p[0] >> 3);
        if (lit.size > block_max) return MALFORMED;
        if (type == LT_RAW) {
            if (n - head < lit.size) return MALFORMED;
            lit.at = p + head;
            used = head + lit.size;
            return OK;
        }
        if (n - head < 1) return MALFORMED;
        used = head + 1;
        if (tail_end) {
            if (lit.size > room) return TOO_SMALL;
            std::memset(tail_end - lit.size, p[head], lit.size);
            lit.at = tail_end - lit.size;
            lit.in_tail = true;
        }
        return OK;
    }
    static const int HEAD[4] = {3, 3, 4, 5}, BITS[4] = {10, 10, 14, 18};
    size_t head = size_t(HEAD[form]);
    if (n < head) return MALFORMED;
    uint64_t v = 0;
    for (size_t i = 0; i < head; i++) v |= uint64_t(p[i]) << (8 * i);
    v >>= 4;
    const uint64_t mask = (uint64_t(1) << BITS[form]) - 1;
    lit.size = size_t(v & mask);
    size_t comp = size_t(v >> BITS[form] & mask);
    bool four = form != 0;
    if (lit.size > block_max || comp > n - head || (four && lit.size < 6)) return MALFORMED;
    const uint8_t* q = p + head;
    size_t rest = comp;
    if (type == LT_HUFFMAN) {
        size_t h = read_huffman(q, rest, st);
        if (!h) return MALFORMED;
        q += h, rest -= h;
    } else if (st.huf_log < 0) {
        return MALFORMED; // treeless, with no table to reuse
    }
    used = head + comp;
    if (!tail_end) return OK;
    if (lit.size > room) return TOO_SMALL;
    uint8_t* out = tail_end - lit.size;
    lit.at = out;
    lit.in_tail = true;
    if (!four) {
        size_t count = lit.size;
        return huffman_literals<1>(&q, &rest, &out, &count, count, st) ? OK : MALFORMED;
    }
    if (rest < 6) return MALFORMED;
    size_t s[4] = {le16(q), le16(q + 2), le16(q + 4), 0};
    if (s[0] + s[1] + s[2] > rest - 6) return MALFORMED;
    s[3] = rest - 6 - s[0] - s[1] - s[2];
    const size_t seg = (lit.size + 3) / 4;
    const uint8_t* from[4] = {q + 6, q + 6 + s[0], q + 6 + s[0] + s[1], q + 6 + s[0] + s[1] + s[2]};
    uint8_t* to[4] = {out, out + seg, out + 2 * seg, out + 3 * seg};
    size_t count[4] = {seg, seg, seg, lit.size - 3 * seg};
    return huffman_literals<4>(from, s, to, count, lit.size, st) ? OK : MALFORMED;
}

// }==
// {== Sequences

// The table of kind [k] for [mode], read from [p] (n bytes left) when described there;
// answers the bytes taken, or -1 when malformed.
int read_table(int k, int mode, const uint8_t* p, size_t n, dstate& st) {
    fse_entry t[512];
    int log;
    int used = 0;
    switch (mode) {
    case TM_PREDEFINED:
        log = DEFAULT_LOG[k];
        build_fse_table(t, PREDEFINED[k], PREDEFINED_MAX[k], log);
        break;
    case TM_RLE:
        if (n < 1 || p[0] > MAX_CODE[k]) return -1;
        t[0] = {0, p[0], 0};
        log = 0;
        used = 1;
        break;
    case TM_FSE: {
        int16_t norm[53];
        size_t got = read_ncount(p, n, MAX_CODE[k], MAX_LOG[k], norm, log);
        if (!got || !build_fse_table(t, norm, MAX_CODE[k], log)) return -1;
        used = int(got);
        break;
    }
    default: return st.logs[k] < 0 ? -1 : 0;
    }
    for (size_t i = 0; i < (size_t(1) << log); i++) {
        unsigned sym = t[i].symbol;
        uint32_t value = k == LL ? LL_BASE[sym] : k == ML ? ML_BASE[sym] : uint32_t(1) << sym;
        unsigned extra = k == LL ? LL_BITS[sym] : k == ML ? ML_BITS[sym] : sym;
        st.tables[k][i] = {value, t[i].base, t[i].bits, uint8_t(extra)};
    }
    st.logs[k] = log;
    return used;
}

// Copies 16 bytes in one load and one store, so the two may overlap.
inline void copy16(uint8_t* to, const uint8_t* from) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}

// Copies a match of [len] bytes from [offset] back; the source may overlap the copy. Bytes up
// to [limit] may be overwritten, which lets whole 16-byte pieces go at once.
inline void copy_match(uint8_t* op, size_t offset, size_t len, const uint8_t* limit) {
    const uint8_t* src = op - offset;
    if (offset >= 16 && size_t(limit - op) >= len + 16) {
        copy16(op, src);
        for (size_t i = 16; i < len; i += 16) copy16(op + i, src + i);
    } else if (offset >= len) {
        std::memcpy(op, src, len);
    } else if (len < 32) {
        for (size_t i = 0; i < len; i++) op[i] = src[i];
    } else { // the pattern doubles with each copy
        while (len) {
            size_t n = std::min(len, size_t(op - src));
            std::memcpy(op, src, n);
            op += n, len -= n;
        }
    }
}

// Room a sequence must leave past its end to take the fast route: its copies run over by up
// to this many bytes.
constexpr ptrdiff_t SLACK = 32;

inline void copy8(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

// The fast route's copies of one sequence: [ll] literals from [lp] (16 bytes past them are
// readable, and [lp] is not before [op]), then a match of [ml] from [offset] back (at
// least 1, within what is written). Whole pieces go at once: up to SLACK bytes past the end
// are overwritten.
inline void run_sequence(uint8_t* op, const uint8_t* lp, size_t ll, size_t offset, size_t ml) {
    copy16(op, lp);
    if (ll > 16) {
        if (ll <= 256) {
            for (size_t i = 16; i < ll; i += 16) copy16(op + i, lp + i);
        } else {
            std::memmove(op + 16, lp + 16, ll - 16);
        }
    }
    op += ll;
    const uint8_t* src = op - offset;
    if (offset >= 16) { // each piece reads only bytes already final
        copy16(op, src);
        for (size_t i = 16; i < ml; i += 16) copy16(op + i, src + i);
    } else if (offset >= 8) {
        for (size_t i = 0; i < ml; i += 8) copy8(op + i, src + i);
    } else {
        // Byte by byte until 8 are out, then 8-byte pieces from the pattern's copy that lies a
        // whole number of periods (at least 8 bytes) back.
        for (size_t i = 0; i < 8; i++) op[i] = src[i];
        static const uint8_t BACK[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        src = op + 8 - BACK[offset];
        for (size_t i = 8; i < ml; i += 8) copy8(op + i, src + i - 8);
    }
}

// What the careful route of a sequence checks against: the output, the frame's and block's
// starts, the block's largest size and where its literals end.
struct seq_bounds {
    uint8_t* out;
    size_t cap, frame_start, block_start, block_max;
    const uint8_t* lit_end;
    bool in_tail;
};

// One sequence by the careful route, out of the fast loop's way: every bound checked and the
// copies kept within them. [pos] and [lits_left] (the literals not yet used) advance; answers
// OK, MALFORMED or TOO_SMALL. Without WRITE it only checks.
template <bool WRITE>
[[gnu::noinline]] int careful_sequence(const seq_bounds& k, size_t& pos, size_t& lits_left, size_t ll, size_t ml,
                                       uint64_t offset, bool overrun) {
    if (overrun || ll > lits_left) return MALFORMED;
    lits_left -= ll;
    size_t after = pos + ll + ml;
    if (after - k.block_start + lits_left > k.block_max) return MALFORMED;
    if (offset == 0 || offset > pos + ll - k.frame_start) return MALFORMED;
    if (WRITE) {
        uint8_t* op = k.out + pos;
        const uint8_t* lp = k.lit_end - lits_left - ll;
        // Tail literals not yet used must survive: writes stop where they begin.
        const uint8_t* limit = k.in_tail ? lp + ll : k.out + k.cap;
        if (k.out + after > limit) return TOO_SMALL;
        if (ll == 0) {
        } else if (ll <= 16 && size_t(k.lit_end - lp) >= 16 && size_t(limit - op) >= 16) {
            copy16(op, lp);
        } else {
            std::memmove(op, lp, ll);
        }
        op += ll;
        copy_match(op, size_t(offset), ml, limit);
    }
    pos = after;
    return OK;
}

// One compressed block of [n] bytes at [p], written at [out] + [pos] (capacity [cap]) or,
// without output, only counted; [pos] advances by the bytes it regenerates.
template <bool WRITE>
[[gnu::always_inline]] inline int decode_block(const uint8_t* p, size_t n, uint8_t* out, size_t cap, size_t frame_start, size_t& pos,
                 size_t block_max, dstate& st) {
    size_t room = WRITE ? cap - pos : SIZE_MAX;
    const uint8_t* const block_end = p + n;
    uint8_t* tail_end = WRITE ? out + pos + std::min(room, block_max) : nullptr;
    literals lit{};
    size_t used = 0;
    int r = read_literals(p, n, st, tail_end, room, block_max, lit, used);
    if (r != OK) return r;
    p += used, n -= used;
    if (n == 0) return MALFORMED; // the sequences section has at least its count
    size_t nseq = p[0];
    if (nseq < 128) {
        p += 1, n -= 1;
    } else if (nseq < 255) {
        if (n < 2) return MALFORMED;
        nseq = ((nseq - 128) << 8) + p[1];
        p += 2, n -= 2;
    } else {
        if (n < 3) return MALFORMED;
        nseq = le16(p + 1) + 0x7F00;
        p += 3, n -= 3;
    }
    const size_t block_start = pos;
    uint8_t* op = WRITE ? out + pos : nullptr;
    const uint8_t* lp = lit.at;
    size_t lits_left = lit.size;
    if (nseq) {
        if (n < 1) return MALFORMED;
        uint8_t modes = p[0];
        if (modes & 3) return MALFORMED;
        p++, n--;
        for (int k = 0; k < 3; k++) {
            int got = read_table(k, modes >> (6 - 2 * k) & 3, p, n, st);
            if (got < 0) return MALFORMED;
            p += got, n -= size_t(got);
        }
        uint8_t pad[8];
        window_bits b;
        if (!b.open(p, n, pad)) return MALFORMED;
        // One base for the three tables, which lie one after another: a register less.
        const seq_entry* const tables = st.tables[0];
        constexpr size_t TO = OF * 512, TM = ML * 512;
        uint32_t sl = uint32_t(b.read(unsigned(st.logs[LL])));
        uint32_t so = uint32_t(b.read(unsigned(st.logs[OF])));
        uint32_t sm = uint32_t(b.read(unsigned(st.logs[ML])));
        uint32_t r0 = st.rep[0], r1 = st.rep[1], r2 = st.rep[2];
        // Checking alone leaves coded literals undecoded (lit.at unset): no pointer moves then.
        const uint8_t* lit_end = WRITE ? lit.at + lit.size : nullptr;
        // The fast route's bounds. The literals read 16 bytes at once: past their end when the
        // output room or the block's input goes on at least that far, else the last 16 take
        // the careful route. Writes stay SLACK bytes short of the first byte that must
        // survive: the tail literals not yet used, or the end of the block's room less the
        // literals to come, which lies a fixed distance from the next literal.
        const uint8_t* readable_end = lit.in_tail ? out + cap : block_end;
        const intptr_t lit_fast_end =
            intptr_t(lit_end) - (WRITE && size_t(readable_end - lit_end) >= 16 ? 0 : 16);
        const intptr_t past = SLACK + intptr_t(lit.size) - intptr_t(std::min(room, block_max)) +
                              (intptr_t(lit.at) - intptr_t(op));
        const uint8_t* const frame_at = WRITE ? out + frame_start : nullptr;
        const seq_bounds bounds{out, cap, frame_start, block_start, block_max, lit_end, lit.in_tail};
        // One sequence; [more] when another follows, whose states it then reads. The loop
        // runs all but the last, so that it has no test of its own for that.
        auto step = [&](auto more) __attribute__((always_inline)) -> int {
            const seq_entry el = tables[sl], eo = tables[TO + so], em = tables[TM + sm];
            // One reload gives 57 bits: enough for the extra bits and the states but for long
            // offsets and lengths together.
            const unsigned oc = eo.extra, mb = em.extra, lb = el.extra, extra = oc + mb + lb;
            b.reload();
            uint64_t ov = eo.value + b.read(oc);
            if (extra > 31) b.reload();
            size_t ml = em.value + b.read(mb);
            size_t ll = el.value + b.read(lb);
            if (extra > 31 && mb + lb > 31) b.reload();
            uint64_t offset;
            if (ov > 3) {
                offset = ov - 3;
                r2 = r1, r1 = r0, r0 = uint32_t(offset);
            } else {
                size_t idx = ov + (ll == 0 ? 1 : 0);
                if (idx == 1) {
                    offset = r0;
                } else {
                    offset = idx == 2 ? r1 : idx == 3 ? r2 : r0 - 1;
                    if (idx != 2) r2 = r1;
                    r1 = r0, r0 = uint32_t(offset);
                }
            }
            if constexpr (decltype(more)::value) {
                sl = el.next + uint32_t(b.read(el.bits));
                sm = em.next + uint32_t(b.read(em.bits));
                so = eo.next + uint32_t(b.read(eo.bits));
            }
            // The fast route, for a sequence that fits with room to spare and reaches back
            // within the frame: the checks below would all pass. A stream read past its start
            // gives garbage that stays within these bounds and is refused at the block's end.
            if (WRITE && (intptr_t(lp) + intptr_t(ll) <= lit_fast_end) &
                             (intptr_t(op) + intptr_t(ml) + past <= intptr_t(lp)) &
                             (offset - 1 < uint64_t(op + ll - frame_at))) {
                run_sequence(op, lp, ll, size_t(offset), ml);
                op += ll + ml, lp += ll;
                return OK;
            }
            if (WRITE) pos = size_t(op - out), lits_left = size_t(lit_end - lp);
            int r = careful_sequence<WRITE>(bounds, pos, lits_left, ll, ml, offset, b.overrun());
            if (WRITE) op = out + pos, lp = lit_end - lits_left;
            return r;
        };
        for (size_t i = nseq - 1; i > 0; i--) {
            int r = step(std::true_type{});
            if (r != OK) return r;
        }
        int r = step(std::false_type{});
        if (r != OK) return r;
        if (WRITE) pos = size_t(op - out), lits_left = size_t(lit_end - lp);
        st.rep[0] = r0, st.rep[1] = r1, st.rep[2] = r2;
        if (!b.done()) return MALFORMED;
    } else if (n != 0) {
        return MALFORMED; // bytes after an empty sequences section
    }
    if (pos - block_start + lits_left > block_max) return MALFORMED;
    if (WRITE) {
        if (!lit.in_tail && lits_left > cap - pos) return TOO_SMALL;
        std::memmove(op, lp, lits_left);
    }
    pos += lits_left;
    return OK;
}

// The writing decoder twice over: as built, and for processors with BMI2, whose shifts by a
// count in any register and without touching flags cut the bit reads' instructions by half.
int write_block_plain(const uint8_t* p, size_t n, uint8_t* out, size_t cap, size_t frame_start, size_t& pos,
                      size_t block_max, dstate& st) {
    return decode_block<true>(p, n, out, cap, frame_start, pos, block_max, st);
}

[[gnu::target("bmi2")]] int write_block_bmi2(const uint8_t* p, size_t n, uint8_t* out, size_t cap,
                                             size_t frame_start, size_t& pos, size_t block_max, dstate& st) {
    return decode_block<true>(p, n, out, cap, frame_start, pos, block_max, st);
}

using block_writer = int (*)(const uint8_t*, size_t, uint8_t*, size_t, size_t, size_t&, size_t, dstate&);

block_writer pick_block_writer() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") ? &write_block_bmi2 : &write_block_plain;
}

const block_writer write_block = pick_block_writer();

// }==
// {== Frames

enum walk { WRITE, COUNT, ESTIMATE, BOUND };

// Room for the next block's [want] bytes in growing output [g], when it has less; the
// output and the input are read again after it grew.
inline bool make_room(growing_output& g, size_t total, size_t want, uint8_t*& out, size_t& cap, const uint8_t*& in) {
    if (want <= cap - total) return true;
    if (!g.grow(total + want, total)) return false;
    out = g.data, cap = g.cap, in = g.input;
    return true;
}

// Walks every frame of [in]: WRITE decodes into [out] of capacity [cap], or into [grown] when
// given, which grows a block ahead of the decoding; COUNT decodes without output; ESTIMATE
// takes a known content size once its blocks could produce it, setting [estimated]; BOUND
// does so for every frame, taking its blocks' maxima where it declares no size, and sets
// [estimated] when one does not. [total] gets the bytes the frames give.
template <walk MODE>
int walk_frames(uint8_t* out, size_t cap, const uint8_t* in, size_t len, size_t limit, size_t& total, bool& estimated,
                growing_output* grown = nullptr) {
    total = 0;
    if (len == 0) return MALFORMED;
    dstate st;
    size_t p = 0;
    while (p < len) {
        if (len - p < 4) return MALFORMED;
        uint32_t magic = le32(in + p);
        if (magic >= SKIPPABLE_FIRST && magic <= SKIPPABLE_LAST) {
            if (len - p < 8) return MALFORMED;
            uint32_t skip = le32(in + p + 4);
            if (skip >= MAX_CONTENT || skip > len - p - 8) return MALFORMED;
            p += 8 + skip;
            continue;
        }
        frame_info f;
        if (magic != MAGIC || !read_frame_header(in + p + 4, len - p - 4, f)) return MALFORMED;
        p += 4 + f.header;
        st.reset();
        const size_t frame_start = total;
        const bool skim = (MODE == ESTIMATE && f.has_size) || MODE == BOUND;
        if (MODE == WRITE && !grown && f.has_size && f.content > cap - total) return TOO_SMALL;
        uint64_t maxima = 0;
        // Growing, a block that outgrows the room it was given gives more than its frame
        // declared or its maximum, or passes the limit when that cut the room short.
        int outgrown = MALFORMED;
        for (bool last = false; !last;) {
            if (len - p < 3) return MALFORMED; // the input ended before the last block
            uint32_t h = le24(in + p);
            last = h & 1;
            int type = (h >> 1) & 3;
            size_t size = h >> 3;
            p += 3;
            if (type == BT_RESERVED || size > f.block_max) return MALFORMED;
            size_t body = type == BT_RLE ? 1 : size;
            if (body > len - p) return MALFORMED;
            if (MODE == WRITE && grown) {
                // A declared size is a hint: room up to it, and no byte more than the blocks give.
                size_t want = type == BT_COMPRESSED ? f.block_max : size;
                if (f.has_size) {
                    size_t made = total - frame_start;
                    if (made > f.content) return MALFORMED; // already more than it declared
                    want = std::min(want, size_t(f.content) - made);
                }
                outgrown = want > limit - total ? TOO_LARGE : MALFORMED;
                if (!make_room(*grown, total, std::min(want, limit - total), out, cap, in)) return TOO_LARGE;
            }
            if (skim) {
                maxima += type == BT_COMPRESSED ? f.block_max : size;
            } else if (type == BT_COMPRESSED) {
                int r = MODE == WRITE ? write_block(in + p, size, out, cap, frame_start, total, f.block_max, st)
                                      : decode_block<false>(in + p, size, nullptr, 0, frame_start, total, f.block_max, st);
                if (r != OK) return r == TOO_SMALL && grown ? outgrown : r;
            } else {
                if (MODE == WRITE) {
                    if (size > cap - total) return grown ? outgrown : TOO_SMALL;
                    if (type == BT_RAW) std::memcpy(out + total, in + p, size);
                    else std::memset(out + total, in[p], size);
                }
                total += size;
            }
            p += body;
            if (total > limit) return TOO_LARGE;
        }
        if (skim) {
            if (f.has_size && f.content > maxima) return MALFORMED; // more than its blocks can produce
            total += f.has_size ? size_t(f.content) : maxima;
            estimated = MODE == ESTIMATE || estimated || !f.has_size;
        } else if (f.has_size && total - frame_start != f.content) {
            return MALFORMED;
        }
        if (f.checksum) {
            if (len - p < 4) return MALFORMED;
            if (MODE == WRITE && uint32_t(checksum::xxh64(out + frame_start, total - frame_start)) != le32(in + p))
                return MALFORMED;
            p += 4;
        }
        if (total > limit) return TOO_LARGE;
    }
    return OK;
}

// }==

} // namespace

int zstd_decompress(uint8_t* output, size_t& size, const uint8_t* input, size_t length, size_t limit) {
    size_t cap = output ? size : 0, total = 0;
    bool estimated = false;
    size = 0;
    if (output) {
        int r = walk_frames<WRITE>(output, cap, input, length, limit, total, estimated);
        if (r != TOO_SMALL) {
            size = total;
            return r;
        }
    }
    int r = walk_frames<ESTIMATE>(nullptr, 0, input, length, limit, total, estimated);
    if (r == OK && estimated && (total >= 32 * uint64_t(length) || total > 16777215))
        r = walk_frames<COUNT>(nullptr, 0, input, length, limit, total, estimated);
    if (r != OK) return r;
    if (output && total <= cap) return MALFORMED; // reported small, yet it fits: the data lies
    size = total;
    return total ? TOO_SMALL : OK;
}

int zstd_decompress_grown(growing_output& output, size_t length, size_t limit, size_t& size) {
    bool estimated = false;
    return walk_frames<WRITE>(output.data, output.cap, output.input, length, limit, size, estimated, &output);
}

int zstd_frame_extent(const uint8_t* input, size_t length, uint64_t& bound, bool& declared) {
    size_t total = 0;
    bool undeclared = false;
    int r = walk_frames<BOUND>(nullptr, 0, input, length, SIZE_MAX, total, undeclared);
    bound = total;
    declared = !undeclared;
    return r;
}

} // namespace zyl::compress
