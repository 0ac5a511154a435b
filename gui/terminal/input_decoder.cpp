// gui/terminal/input_decoder.cpp: the byte-at-a-time machine of the terminal UI's input
// decoder (input_decoder.h): plain text and UTF-8, ESC sequences, control sequences with their
// key table, SGR mouse and cursor-position reports, and the DCS and OSC strings it skips.
// Whole runs of text and whole control sequences take faster paths (decode_text), which must
// give the items the machine gives: text is checked 16 or 32 bytes at a time, and any fault
// goes back to a walk a character at a time.
#include "gui/terminal/input_decoder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datatypes/event.h"
#include "runtime/common.h"

namespace zyl::tui {

// {== Internal functions

namespace {

enum state : uint8_t { GROUND, UTF8, ESC, CSI, SS3, STRING, STRING_ESC };

constexpr uint8_t BYTE_ESC = 27;
constexpr uint8_t BYTE_BEL = 7;
constexpr int32_t REPLACEMENT = 0xFFFD;
constexpr uint16_t PARAM_MAX = 65535;

// What one byte did: whether it made an item and whether it was used (an unused byte is read
// again in the new state).
struct step {
    bool item;
    bool used;
};
constexpr step NOTHING{false, true};
constexpr step MADE{true, true};
constexpr step AGAIN{false, false};
constexpr step MADE_AGAIN{true, false};

void key_item(input_item& out, int32_t key, uint32_t flags) {
    out = input_item{key, flags, 0, 0, ITEM_KEY, false};
}

void special_item(input_item& out, int32_t code, uint32_t modifiers) {
    key_item(out, code, event::FLAG_SPECIAL | modifiers);
}

// The event flags of xterm's modifier parameter [m] (1 + shift 1, alt 2, control 4).
uint32_t modifier_flags(uint32_t m) {
    if (m < 2) return 0;
    uint32_t bits = m - 1, flags = 0;
    if (bits & 1) flags |= event::FLAG_SHIFT;
    if (bits & 2) flags |= event::FLAG_ALT;
    if (bits & 4) flags |= event::FLAG_CONTROL;
    return flags;
}

// The special code of a cursor or editing key letter (ESC [ x and ESC O x), 0 for none.
int32_t letter_key(uint8_t b) {
    switch (b) {
    case 'A': return -20;
    case 'B': return -21;
    case 'C': return -22;
    case 'D': return -23;
    case 'F': return -24;
    case 'H': return -25;
    default: return 0;
    }
}

// The special code of ESC [ n ~, 0 for none (2, insert, and the paste markers among them).
int32_t tilde_key(uint32_t n) {
    switch (n) {
    case 1: case 7: return -25;
    case 3: return -27;
    case 4: case 8: return -24;
    case 5: return -28;
    case 6: return -29;
    case 15: return -35;
    case 17: case 18: case 19: case 20: case 21: return -36 - static_cast<int32_t>(n - 17);
    case 23: return -41;
    case 24: return -42;
    default: return 0;
    }
}

void start_sequence(input_decoder& d, uint8_t next) {
    d.state = next;
    d.nparams = 0;
    d.current = 0;
    d.length = 0;
    d.any_param = d.sgr = d.broken = false;
}

// Stores the parameter being read; a seventeenth breaks the sequence.
void end_param(input_decoder& d) {
    if (d.nparams < CSI_MAX_PARAMS) d.params[d.nparams++] = static_cast<uint16_t>(d.current);
    else d.broken = true;
    d.current = 0;
}

// The item of control sequence [p] ([n] parameters, [sgr] when '<' was seen) with final
// byte [f]; false when it gives none.
// The item of a mouse report: button [code] as sent, [column] and [row], [release] for "m".
[[gnu::always_inline]] inline void mouse_item(input_item& out, uint32_t code, uint32_t column, uint32_t row,
                                              bool release) {
    uint32_t mods = ((code >> 2) & 1 ? event::FLAG_SHIFT : 0) | ((code >> 3) & 1 ? event::FLAG_ALT : 0) |
                    (code & 0x10 ? event::FLAG_CONTROL : 0);
    out = input_item{static_cast<int32_t>(code), mods, uint16_t(column), uint16_t(row), ITEM_MOUSE, release};
}

template <typename P>
[[gnu::always_inline]] inline bool csi_item(const P* p, uint32_t n, bool sgr, uint8_t f, input_item& out) {
    if ((f == 'M' || f == 'm') && n == 3) {
        mouse_item(out, p[0], p[1], p[2], f == 'm');
        return true;
    }
    if (sgr) return false;
    if (f == 'R' && n == 2) {
        out = input_item{0, 0, uint16_t(p[1]), uint16_t(p[0]), ITEM_CURSOR, false};
        return true;
    }
    if (f == 'Z' && n == 0) {
        key_item(out, 9, event::FLAG_SHIFT);
        return true;
    }
    int32_t code = f == '~' ? (n >= 1 && n <= 2 ? tilde_key(p[0]) : 0)
                            : (n == 0 || (n <= 2 && p[0] <= 1) ? letter_key(f) : 0);
    if (code == 0) return false;
    special_item(out, code, n == 2 ? modifier_flags(p[1]) : 0);
    return true;
}

// The item of the control sequence the machine finished with final byte [f].
bool finish_csi(input_decoder& d, uint8_t f, input_item& out) {
    if (d.any_param) end_param(d);
    if (d.broken) return false;
    return csi_item(d.params, d.nparams, d.sgr, f, out);
}

step on_csi(input_decoder& d, uint8_t b, input_item& out) {
    if (b == BYTE_ESC) { // aborts the sequence and starts the next
        start_sequence(d, ESC);
        return NOTHING;
    }
    if (++d.length > CSI_MAX_BYTES) d.broken = true;
    if (b >= '0' && b <= '9') {
        d.current = d.current * 10 + (b - '0');
        if (d.current > PARAM_MAX) d.current = PARAM_MAX;
        d.any_param = true;
    } else if (b == ';') {
        d.any_param = true;
        end_param(d);
    } else if (b == '<') {
        d.sgr = true;
    } else if (b >= 64 && b <= 126 && b != '[') {
        d.state = GROUND;
        return finish_csi(d, b, out) ? MADE : NOTHING;
    } else if (b >= 0x20) {
        d.broken = true; // private markers, intermediates, sub-parameters: no key of ours
    }
    return NOTHING; // control bytes inside a sequence are ignored
}

step on_ss3(input_decoder& d, uint8_t b, input_item& out) {
    d.state = GROUND;
    if (b == BYTE_ESC) {
        start_sequence(d, ESC);
        return NOTHING;
    }
    int32_t code = b >= 'P' && b <= 'S' ? -31 - (b - 'P') : letter_key(b);
    if (code == 0) return NOTHING;
    special_item(out, code, 0);
    return MADE;
}

step on_escape(input_decoder& d, uint8_t b) {
    switch (b) {
    case '[': start_sequence(d, CSI); return NOTHING;
    case 'O': d.state = SS3; return NOTHING;
    case 'P': case ']':
        start_sequence(d, STRING);
        d.osc = b == ']';
        return NOTHING;
    default: break;
    }
    d.state = GROUND;
    // Another ESC, or a byte of text, is read again: the first ESC gives no key (the key
    // table has none for it) but what follows is not lost.
    if (b == BYTE_ESC || b >= 0x80) return AGAIN;
    return NOTHING;
}

step on_string(input_decoder& d, uint8_t b) {
    if (++d.length > STRING_MAX_BYTES) { // unterminated: give the input back to the user
        d.state = GROUND;
        return AGAIN;
    }
    if (d.state == STRING_ESC) {
        d.state = b == '\\' ? GROUND : STRING;
        return NOTHING;
    }
    if (b == BYTE_ESC) d.state = STRING_ESC;
    else if (b == BYTE_BEL && d.osc) d.state = GROUND;
    return NOTHING;
}

// The first byte of a character; control bytes are keys of their own.
step on_ground(input_decoder& d, uint8_t b, input_item& out) {
    if (b == BYTE_ESC) {
        d.state = ESC;
        return NOTHING;
    }
    if (b < 0x20 || b == 0x7F) {
        if (b == 0) return NOTHING; // key 0 is no key
        key_item(out, b == 8 ? 127 : b == 10 ? 13 : b, 0);
        return MADE;
    }
    if (b < 0x80) {
        key_item(out, b, 0);
        return MADE;
    }
    // Lead bytes and the range their first continuation byte must fall in.
    d.lo = 0x80;
    d.hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        d.need = 1;
        d.cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d.need = 2;
        d.cp = b & 0x0F;
        if (b == 0xE0) d.lo = 0xA0;  // overlong
        if (b == 0xED) d.hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        d.need = 3;
        d.cp = b & 0x07;
        if (b == 0xF0) d.lo = 0x90;  // overlong
        if (b == 0xF4) d.hi = 0x8F;  // above U+10FFFF
    } else {
        key_item(out, REPLACEMENT, 0); // stray continuation, C0, C1, F5-FF
        return MADE;
    }
    d.state = UTF8;
    return NOTHING;
}

step on_utf8(input_decoder& d, uint8_t b, input_item& out) {
    if (b < d.lo || b > d.hi) { // the character ends early: this byte starts afresh
        d.state = GROUND;
        key_item(out, REPLACEMENT, 0);
        return MADE_AGAIN;
    }
    d.cp = (d.cp << 6) | (b & 0x3F);
    d.lo = 0x80;
    d.hi = 0xBF;
    if (--d.need > 0) return NOTHING;
    d.state = GROUND;
    key_item(out, static_cast<int32_t>(d.cp), 0);
    return MADE;
}

step feed_byte(input_decoder& d, uint8_t b, input_item& out) {
    switch (d.state) {
    case GROUND: return on_ground(d, b, out);
    case UTF8: return on_utf8(d, b, out);
    case ESC: return on_escape(d, b);
    case CSI: return on_csi(d, b, out);
    case SS3: return on_ss3(d, b, out);
    default: return on_string(d, b);
    }
}

// A control sequence lying whole in [p, end) (p at its ESC) in the form keys and reports
// take: an optional '<', then decimal parameters split by ';', then the final byte. Parsed at
// once into [out] as the machine would, answering the byte after it; null for anything else
// (not whole, over the length limit, too many parameters, odd bytes), which the machine then
// takes byte by byte.
inline const uint8_t* whole_csi(input_decoder& d, const uint8_t* p, const uint8_t* end, input_item& out,
                                bool& made) {
    const uint8_t* q = p + 2;
    const uint8_t* limit = end - q > CSI_MAX_BYTES ? q + CSI_MAX_BYTES : end;
    bool sgr = q < limit && *q == '<';
    q += sgr;
    uint32_t n = 0;
    bool any = false;
    for (;;) {
        if (q >= limit) return nullptr;
        uint32_t b = *q++, v = 0;
        if (b - '0' < 10) {
            any = true;
            do {
                v = v * 10 + (b - '0');
                if (v > PARAM_MAX) v = PARAM_MAX;
                if (q >= limit) return nullptr;
                b = *q++;
            } while (b - '0' < 10);
        }
        if (b == ';') {
            if (n == CSI_MAX_PARAMS) return nullptr;
            d.params[n++] = static_cast<uint16_t>(v);
            any = true;
            continue;
        }
        if (b < 64 || b > 126 || b == '[') return nullptr;
        if (any) {
            if (n == CSI_MAX_PARAMS) return nullptr;
            d.params[n++] = static_cast<uint16_t>(v);
        }
        made = csi_item(d.params, n, sgr, static_cast<uint8_t>(b), out);
        return q;
    }
}

// Zero bytes kept behind the bytes fed: the wide loads below read up to this far past the end,
// and there a zero byte ends a text run and a sequence as the end itself does.
constexpr size_t PAD = 32;

// The decimal number at [q], saturated, moving [q] past the byte after it; [c] gets that byte
// less '0'. Numbers of up to three digits, nearly all of them, are read without a loop. The
// padding's zero bytes end a number at the end of the bytes fed.
[[gnu::always_inline]] inline uint32_t short_number(const uint8_t*& q, uint32_t& c) {
    uint32_t d0 = uint32_t(q[0]) - '0';
    if (d0 >= 10) {
        c = d0;
        q += 1;
        return 0;
    }
    uint32_t d1 = uint32_t(q[1]) - '0';
    if (d1 >= 10) {
        c = d1;
        q += 2;
        return d0;
    }
    uint32_t d2 = uint32_t(q[2]) - '0';
    if (d2 >= 10) {
        c = d2;
        q += 3;
        return d0 * 10 + d1;
    }
    uint32_t value = d0 * 100 + d1 * 10 + d2;
    q += 3;
    for (c = uint32_t(*q++) - '0'; c < 10; c = uint32_t(*q++) - '0')
        value = value * 10 + c > PARAM_MAX ? PARAM_MAX : value * 10 + c;
    return value;
}

// whole_csi for a sequence in the form keys and reports take (p at its ESC), parsed without a
// bound check a byte: the padding ends it at the end of the bytes fed, and parameters
// saturate as they are read; only their count and the length are checked, once each. Null
// for anything else, which whole_csi then takes.
inline const uint8_t* short_csi(const uint8_t* p, input_item& out, bool& made) {
    constexpr uint32_t SEMI = ';' - '0';
    const uint8_t* q = p + 2;
    const uint8_t* r;
    uint32_t c;
    bool sgr = *q == '<';
    if (sgr) { // the mouse report, the bulk of what a terminal sends, straight through
        r = ++q;
        uint32_t code = short_number(r, c);
        if (c == SEMI) {
            uint32_t column = short_number(r, c);
            if (c == SEMI) {
                uint32_t row = short_number(r, c);
                if (((c + '0') | 0x20) == 'm' && r - (p + 2) <= ptrdiff_t(CSI_MAX_BYTES)) {
                    mouse_item(out, code, column, row, c + '0' == 'm');
                    made = true;
                    return r;
                }
            }
        }
    }
    r = q;
    uint32_t params[CSI_MAX_PARAMS], n = 0;
    params[0] = short_number(r, c);
    if (r - q > 1 || c == SEMI) { // a digit or ';' was seen
        n = 1;
        while (c == SEMI) {
            if (n == CSI_MAX_PARAMS) return nullptr;
            params[n++] = short_number(r, c);
        }
    }
    uint32_t f = c + '0';
    if (f < 64 || f > 126 || f == '[' || r - (p + 2) > ptrdiff_t(CSI_MAX_BYTES)) return nullptr;
    made = csi_item(params, n, sgr, static_cast<uint8_t>(f), out);
    return r;
}

// The length of the whole, valid UTF-8 character of two to four bytes at [p], 0 for none.
inline size_t whole_char(const uint8_t* p, const uint8_t* end) {
    uint8_t b = p[0];
    size_t left = size_t(end - p);
    if (b >= 0xC2 && b <= 0xDF) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF)
        return left >= 3 && p[1] >= (b == 0xE0 ? 0xA0 : 0x80) && p[1] <= (b == 0xED ? 0x9F : 0xBF) &&
                       (p[2] & 0xC0) == 0x80
                   ? 3
                   : 0;
    if (b >= 0xF0 && b <= 0xF4)
        return left >= 4 && p[1] >= (b == 0xF0 ? 0x90 : 0x80) && p[1] <= (b == 0xF4 ? 0x8F : 0xBF) &&
                       (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80
                   ? 4
                   : 0;
    return 0;
}

inline bool is_ascii_text(uint32_t b) { return b - 0x20u < 0x5Fu; }

// The end of the run of text at [p], a character at a time: printable ASCII and whole valid
// UTF-8 characters.
inline const uint8_t* walk_text(const uint8_t* p, const uint8_t* end) {
    while (p < end) {
        uint32_t b = *p;
        if (is_ascii_text(b)) {
            p++;
            continue;
        }
        if (b < 0x80) return p;
        size_t n = whole_char(p, end);
        if (n == 0) return p;
        p += n;
    }
    return p;
}

// Where a text walk may resume at block [p] when the blocks from [start] on are valid UTF-8
// but for a character their end may cut: that character's first byte, else [p].
inline const uint8_t* char_start(const uint8_t* p, const uint8_t* start) {
    for (ptrdiff_t j = 1; j <= 3 && p - j >= start; j++) {
        uint32_t b = p[-j];
        if (b < 0x80) break;
        if (b >= 0xC0) return (b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2) > j ? p - j : p;
    }
    return p;
}

#if defined(__SSE2__)
// [x] moved up [n] bytes, its low bytes taken from the top of [before] (the sixteen bytes
// before it).
template <int n>
inline __m128i shift_in(__m128i x, __m128i before) {
    return _mm_or_si128(_mm_slli_si128(x, n), _mm_srli_si128(before, 16 - n));
}

// The bytes of [v] (with [before], the sixteen bytes ahead of it) where UTF-8 goes wrong: a
// byte that can't occur (C0, C1, F5-FF), a continuation byte where none is due or another
// byte where one is, and the second byte out of range after E0, ED, F0 and F4 (overlong,
// surrogate, above U+10FFFF). Every fault in a text shows at or before the first byte after
// it that is no continuation byte.
inline unsigned utf8_faults(__m128i v, __m128i before) {
    auto at_least = [](__m128i x, int b) { return _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(char(b))), x); };
    auto at_most = [](__m128i x, int b) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(char(b))), x); };
    auto is = [](__m128i x, int b) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(char(b))); };
    __m128i due = _mm_or_si128(
        _mm_or_si128(shift_in<1>(at_least(v, 0xC0), at_least(before, 0xC0)),
                     shift_in<2>(at_least(v, 0xE0), at_least(before, 0xE0))),
        shift_in<3>(at_least(v, 0xF0), at_least(before, 0xF0)));
    __m128i cont = _mm_cmpgt_epi8(_mm_set1_epi8(-0x40), v); // 0x80-0xBF, signed
    __m128i bad = _mm_or_si128(_mm_xor_si128(due, cont),
                               _mm_or_si128(is(_mm_and_si128(v, _mm_set1_epi8(char(0xFE))), 0xC0), at_least(v, 0xF5)));
    __m128i lead = shift_in<1>(v, before);
    __m128i range = _mm_or_si128(_mm_or_si128(_mm_and_si128(is(lead, 0xE0), at_most(v, 0x9F)),
                                              _mm_and_si128(is(lead, 0xED), at_least(v, 0xA0))),
                                 _mm_or_si128(_mm_and_si128(is(lead, 0xF0), at_most(v, 0x8F)),
                                              _mm_and_si128(is(lead, 0xF4), at_least(v, 0x90))));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(bad, range)));
}

#endif

// The end of the run of text at [p]: printable ASCII and whole valid UTF-8 characters. Where
// SSE2 is, sixteen bytes at a time: their control bytes end the run, and UTF-8 is checked
// as a whole block; a fault found goes back to the walk a character at a time, from the last
// character boundary, so the run ends where the walk alone would end it.
inline const uint8_t* text_end(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
    const uint8_t* start = p;
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i before = _mm_setzero_si128(); // the run starts afresh: no character continues into it
    unsigned tail = 0;                    // non-ASCII among the last three bytes of [before]
    for (;; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (end - p < 16) // bytes past the end (the padding, or beyond a capped run) read as 0
            v = _mm_andnot_si128(_mm_cmpgt_epi8(index, _mm_set1_epi8(char(end - p - 1))), v);
        __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
        unsigned stop = unsigned(_mm_movemask_epi8(control)), high = unsigned(_mm_movemask_epi8(v));
        unsigned upto = stop ? (stop ^ (stop - 1)) : 0xFFFF; // the bytes up to the first stop
        if (((high & upto) | tail) && (utf8_faults(v, before) & upto))
            return walk_text(char_start(p, start), end);
        if (stop) return p + __builtin_ctz(stop);
        before = v;
        tail = high >> 13;
    }
#else
    return walk_text(p, end);
#endif
}

#if defined(__x86_64__)
// text_end 32 bytes at a time, for processors with AVX2 (input_decoder::avx2). UTF-8 is checked
// by three table look-ups a byte pair (the high and low half of the first byte, the high half
// of the second), whose results share a bit only where the pair is wrong, and a test that the
// third and fourth bytes of long characters are continuation bytes.
[[gnu::target("avx2")]] const uint8_t* text_end_avx2(const uint8_t* p, const uint8_t* end) {
    constexpr char TOO_SHORT = 1 << 0;  // a lead byte not followed by a continuation byte
    constexpr char TOO_LONG = 1 << 1;   // a continuation byte after ASCII
    constexpr char OVERLONG_3 = 1 << 2; // E0 80-9F
    constexpr char TOO_LARGE = 1 << 3;  // F4 90-BF, F5-FF
    constexpr char SURROGATE = 1 << 4;  // ED A0-BF
    constexpr char OVERLONG_2 = 1 << 5; // C0, C1
    constexpr char LARGE_OR_OVERLONG_4 = 1 << 6;      // F5-FF 80-8F, F0 80-8F
    constexpr char TWO_CONTS = char(1 << 7);          // a continuation byte after another
    constexpr char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
    constexpr char LARGE = TOO_LARGE | LARGE_OR_OVERLONG_4;
    const __m256i first_high = _mm256_setr_epi8(
        TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS,
        TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
        TOO_SHORT | LARGE, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
        TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
        TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | LARGE);
    const __m256i first_low = _mm256_setr_epi8(
        CARRY | OVERLONG_3 | OVERLONG_2 | LARGE_OR_OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
        CARRY | TOO_LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE,
        CARRY | LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE | SURROGATE, CARRY | LARGE, CARRY | LARGE,
        CARRY | OVERLONG_3 | OVERLONG_2 | LARGE_OR_OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
        CARRY | TOO_LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE,
        CARRY | LARGE, CARRY | LARGE, CARRY | LARGE, CARRY | LARGE | SURROGATE, CARRY | LARGE, CARRY | LARGE);
    constexpr char CONT_80 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | LARGE_OR_OVERLONG_4;
    constexpr char CONT_90 = TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE;
    constexpr char CONT_A0 = TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE;
    const __m256i second_high = _mm256_setr_epi8(
        TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, CONT_80, CONT_90,
        CONT_A0, CONT_A0, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
        TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, CONT_80, CONT_90, CONT_A0, CONT_A0, TOO_SHORT, TOO_SHORT,
        TOO_SHORT, TOO_SHORT);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const uint8_t* start = p;
    __m256i before = _mm256_setzero_si256(); // the run starts afresh: no character continues into it
    unsigned tail = 0;                       // non-ASCII among the last three bytes of [before]
    for (;; p += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (end - p < 32) // bytes past the end (the padding, or beyond a capped run) read as 0
            v = _mm256_andnot_si256(_mm256_cmpgt_epi8(index, _mm256_set1_epi8(char(end - p - 1))), v);
        __m256i control = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v),
                                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)));
        unsigned stop = unsigned(_mm256_movemask_epi8(control)), high = unsigned(_mm256_movemask_epi8(v));
        unsigned upto = stop ? (stop ^ (stop - 1)) : ~0u; // the bytes up to the first stop
        if ((high & upto) | tail) {
            __m256i joined = _mm256_permute2x128_si256(before, v, 0x21); // before's high half, v's low half
            __m256i prev1 = _mm256_alignr_epi8(v, joined, 15);
            __m256i prev2 = _mm256_alignr_epi8(v, joined, 14);
            __m256i prev3 = _mm256_alignr_epi8(v, joined, 13);
            __m256i pair = _mm256_and_si256(
                _mm256_and_si256(
                    _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                    _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble))),
                _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
            // Third and fourth bytes: 0x80 where a lead two or three bytes back wants one here.
            __m256i due = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80))),
                                                           _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)))),
                                           _mm256_set1_epi8(char(0x80)));
            __m256i wrong = _mm256_xor_si256(pair, due);
            unsigned faults = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(wrong, _mm256_setzero_si256())));
            if (faults & upto) return walk_text(char_start(p, start), end);
        }
        if (stop) return p + __builtin_ctz(stop);
        before = v;
        tail = high >> 29;
    }
}

// Whether text runs may take text_end_avx2.
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// Decodes runs of text, control keys and whole control sequences from the read index into at
// most [room] items, without the byte-at-a-time machine; stops at anything else (left to
// feed_byte).
size_t decode_text(input_decoder& d, input_item* out, size_t room) {
    const uint8_t* p = d.buf + d.head;
    const uint8_t* end = d.buf + d.count;
    size_t k = 0;
    while (k < room && p < end) {
        uint32_t b = *p;
        if (b == BYTE_ESC) {
            if (p[1] != '[') break; // the padding makes p[1] readable
            bool made = false;
            const uint8_t* next = short_csi(p, out[k], made);
            if (!next) next = whole_csi(d, p, end, out[k], made);
            if (!next) break;
            p = next;
            k += made;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            if (b != 0) key_item(out[k++], b == 8 ? 127 : b == 10 ? 13 : static_cast<int32_t>(b), 0);
            p++;
            continue;
        }
        // A run's length must fit its item; a character cut by the limit starts the next run.
        constexpr size_t RUN_MAX = size_t(1) << 31;
        const uint8_t* stop = size_t(end - p) > RUN_MAX ? p + RUN_MAX : end;
#if defined(__x86_64__)
        const uint8_t* run = d.avx2 ? text_end_avx2(p, stop) : text_end(p, stop);
#else
        const uint8_t* run = text_end(p, stop);
#endif
        if (run == p) break; // a partial or invalid character: the machine's
        input_item& o = out[k++];
        o = input_item{0, 0, 0, 0, ITEM_TEXT, false};
        o.length = static_cast<uint32_t>(run - p);
        o.text = p;
        p = run;
    }
    d.head = static_cast<size_t>(p - d.buf);
    return k;
}

// Room for [n] more bytes behind those not decoded yet (and the padding behind them), moving
// them to the front first.
void make_room(input_decoder& d, size_t n) {
    if (d.head > 0) {
        std::memmove(d.buf, d.buf + d.head, d.count - d.head);
        d.count -= d.head;
        d.head = 0;
    }
    if (d.count + n <= d.capacity) return;
    size_t cap = d.capacity ? d.capacity : 4096;
    while (cap < d.count + n) cap *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(d.buf, cap + PAD));
    if (!grown) runtime_error(RT_OUT_OF_MEMORY);
    d.buf = grown;
    d.capacity = cap;
}

} // namespace

// }==
// {== Interface

void input_reset(input_decoder& d) {
    std::free(d.buf);
    d = input_decoder{};
}

void input_feed(input_decoder& d, const uint8_t* p, size_t n) {
    if (n == 0) return;
    make_room(d, n);
    std::memcpy(d.buf + d.count, p, n);
    d.count += n;
    std::memset(d.buf + d.count, 0, PAD);
}

size_t input_decode(input_decoder& d, input_item* out, size_t cap) {
    size_t made = 0;
    while (made < cap && d.head < d.count) {
        if (d.state == GROUND) { // text and whole sequences, the common case
            size_t from = d.head;
            made += decode_text(d, out + made, cap - made);
            if (d.head != from) continue;
        }
        step s = feed_byte(d, d.buf[d.head], out[made]);
        if (s.used) d.head++;
        if (s.item) made++;
    }
    if (d.head == d.count) d.head = d.count = 0;
    return made;
}

bool input_avx2() {
#if defined(__x86_64__)
    static const bool avx2 = has_avx2();
    return avx2;
#else
    return false;
#endif
}

bool input_partial(const input_decoder& d) { return d.state != GROUND; }

bool input_expire(input_decoder& d, input_item& out) {
    uint8_t was = d.state;
    d.state = GROUND;
    if (was == ESC) key_item(out, 27, 0);
    else if (was == UTF8) key_item(out, REPLACEMENT, 0);
    else return false;
    return true;
}

// }==

} // namespace zyl::tui
