// services/text_load_step.h: what the UTF-8 decoders of services/text_load.cpp share: the
// scalar step, which the vector windows fall back to for anything invalid and near the end.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "runtime/unicode_text.h"

namespace zyl::text_load {

using namespace unicode;

// Decodes one piece at [p]: 16 ASCII bytes at once when 16 bytes lie before [end], else one
// character. A block with other bytes stores its ASCII run up to the first of them the same
// way when 16 more units fit before [limit] (the counted room's end), then decodes that
// character unless it starts from [stop]: runs between accented letters stay out of the byte-by-byte loop. The common
// two- and three-byte forms are decoded inline, the rest through the full check, which sees
// the bytes up to [end].
template <uint32_t Unit>
inline void decode_step(const uint8_t*& p, const uint8_t* stop, const uint8_t* end, uint8_t*& out, uint8_t* limit) {
    if (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned high = unsigned(_mm_movemask_epi8(v));
        if (high == 0) {
            text::store_ascii<Unit>(out, v);
            p += 16;
            out += 16 * Unit;
            return;
        }
        unsigned run = unsigned(__builtin_ctz(high));
        if (run && limit - out >= int64_t(16 * Unit)) {
            text::store_ascii<Unit>(out, v); // the units past the run are overwritten next
            p += run;
            out += run * Unit;
            if (p >= stop) return;
        }
    }
    uint32_t cp = *p;
    if (cp < 0x80) {
        p++;
    } else if (cp >= 0xC2 && cp < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        cp = ((cp & 0x1F) << 6) | (p[1] & 0x3F);
        p += 2;
    } else if (cp > 0xE0 && cp < 0xEF && cp != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        // E1 to EC and EE: any continuation bytes, none overlong, a surrogate or U+FFFE.
        cp = ((cp & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        p += 3;
    } else {
        int len;
        if (text::check_sequence(p, end - p, cp, len) != text::seq::ok) text::invalid_utf8(p, end - p);
        p += len;
    }
    text::put(out, Unit, cp);
    out += Unit;
}

// Where a window decoder stands, passed by value: held by reference, the stores through the
// output could be taken to change the input's position.
struct cursor {
    const uint8_t* p;
    uint8_t* out;
};

// Moves [at] past the [carried] bytes of a character decoded in the window before, then
// decodes by decode_step the characters that start before [until] (and [stop]): where a
// window decoder has too few bytes or too little room, and for a window with anything invalid.
template <uint32_t Unit>
inline cursor steps(cursor at, uint64_t carried, const uint8_t* until, const uint8_t* stop, const uint8_t* end, uint8_t* limit) {
    at.p += __builtin_popcountll(carried);
    until = std::min(until, stop);
    while (at.p < until) decode_step<Unit>(at.p, stop, end, at.out, limit);
    return at;
}

// The AVX-512 windows (services/text_load_avx512.cpp), for units of 1, 2 and 4 bytes: as
// decode_part, [p] moved past the last character decoded.
template <uint32_t Unit>
uint8_t* decode_avx512_at(const uint8_t*& p, const uint8_t* stop, const uint8_t* end, uint8_t* out, uint8_t* limit);

} // namespace zyl::text_load
