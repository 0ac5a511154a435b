// services/text_load_avx512.cpp: UTF-8 decoding 48 bytes a window with AVX-512 (byte
// permutes and packing by mask), as the AVX2 windows of services/text_load.cpp do 16: every
// position decoded as if a character started there, the masks of the lead and continuation
// bytes checked against each other, then the positions that start one packed and stored.
#include <immintrin.h>

#include <algorithm>

// GCC 12 takes the undefined vectors inside its own AVX-512 intrinsics for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "services/text_load_step.h"

namespace zyl::text_load {

namespace {

constexpr int WINDOW = 48;
constexpr uint64_t IN_WINDOW = (uint64_t(1) << WINDOW) - 1;

// For positions 16 g to 16 g + 15: each a 32-bit lane of its byte and the three after it.
struct gather_table {
    alignas(64) uint8_t at[3][64];
    constexpr gather_table() : at{} {
        for (int g = 0; g < 3; g++)
            for (int i = 0; i < 64; i++) at[g][i] = uint8_t(16 * g + i / 4 + i % 4);
    }
};
constexpr gather_table GATHER;

// The constants of a window, made once a call.
struct window_constants {
    __m512i gather[3], continuation_bits, weights_8, weights_16, shifts, least, top, surrogate_mask, surrogates, nonchar, c0, e0, f0,
        one, two, three;
    __attribute__((target("avx512f,avx512bw"))) window_constants() {
        for (int g = 0; g < 3; g++) gather[g] = _mm512_load_si512(GATHER.at[g]);
        continuation_bits = _mm512_set1_epi32(0x3F3F3FFF);
        weights_8 = _mm512_set1_epi16(0x0140);
        weights_16 = _mm512_set1_epi32(0x00011000);
        shifts = _mm512_setr_epi32(18, 12, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        least = _mm512_setr_epi32(0, 0x80, 0x800, 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        top = _mm512_set1_epi32(0x10FFFF);
        surrogate_mask = _mm512_set1_epi32(~0x7FF);
        surrogates = _mm512_set1_epi32(0xD800);
        nonchar = _mm512_set1_epi32(0xFFFE);
        c0 = _mm512_set1_epi8(char(0xC0));
        e0 = _mm512_set1_epi8(char(0xE0));
        f0 = _mm512_set1_epi8(char(0xF0));
        one = _mm512_set1_epi8(1);
        two = _mm512_set1_epi8(2);
        three = _mm512_set1_epi8(3);
    }
};

// Stores the 16 units of [cp] that [keep] marks, packed; 64 bytes are written at [out].
template <uint32_t Unit> __attribute__((target("avx512f,avx512bw"))) inline void store_kept(uint8_t* out, __m512i cp, __mmask16 keep) {
    __m512i packed = _mm512_maskz_compress_epi32(keep, cp);
    if constexpr (Unit == 4) _mm512_storeu_si512(out, packed);
    else if constexpr (Unit == 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(packed));
    else _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(packed));
}

// Stores the 64 ASCII bytes [v] as units.
template <uint32_t Unit> __attribute__((target("avx512f,avx512bw"))) inline void store_ascii64(uint8_t* out, __m512i v) {
    if constexpr (Unit == 1) {
        _mm512_storeu_si512(out, v);
    } else if constexpr (Unit == 2) {
        _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 0)));
        _mm512_storeu_si512(out + 64, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    } else {
        _mm512_storeu_si512(out, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 0)));
        _mm512_storeu_si512(out + 64, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 1)));
        _mm512_storeu_si512(out + 128, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 2)));
        _mm512_storeu_si512(out + 192, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 3)));
    }
}

// A window needs 64 readable bytes and 192 bytes of room (the packed stores write past the
// units they keep). Windows follow each other 48 bytes apart; the bytes of a character that
// runs past one are checked there and [carried] into the next.
template <uint32_t Unit>
__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2,popcnt"))) uint8_t* decode_windows(const uint8_t*& from, const uint8_t* stop,
                                                                                          const uint8_t* end, uint8_t* out,
                                                                                          uint8_t* limit) {
    const uint8_t* p = from;
    const window_constants k;
    uint64_t carried = 0;
    while (p < stop) {
        if (end - p < 64 || limit - out < 192) { // one character, or 16 ASCII bytes
            cursor at = steps<Unit>({p, out}, carried, p + __builtin_popcountll(carried) + 1, stop, end, limit);
            p = at.p;
            out = at.out;
            carried = 0;
            continue;
        }
        __m512i v = _mm512_loadu_si512(p);
        uint64_t high = _mm512_movepi8_mask(v);
        if (high == 0) { // nothing is carried into ASCII
            store_ascii64<Unit>(out, v);
            p += 64;
            out += 64 * Unit;
            continue;
        }
        uint64_t c0 = _mm512_cmpge_epu8_mask(v, k.c0), e0 = _mm512_cmpge_epu8_mask(v, k.e0), f0 = _mm512_cmpge_epu8_mask(v, k.f0);
        // The bytes that leads call for (and those carried in) must be the continuation bytes
        // of the window, and those called for past it continuation bytes too.
        uint64_t continuation = high & ~c0;
        uint64_t called = ((c0 & IN_WINDOW) << 1) | ((e0 & IN_WINDOW) << 2) | ((f0 & IN_WINDOW) << 3) | carried;
        uint64_t leads = ~continuation & IN_WINDOW;
        bool bad = ((called ^ continuation) & IN_WINDOW) | (called & ~continuation);
        // A lead less its marker bits (a byte past F4 keeps enough to land above U+10FFFF),
        // and the continuation bytes that follow each.
        __m512i marker = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(c0, k.c0), e0, k.e0), f0, k.f0);
        __m512i bits = _mm512_sub_epi8(v, marker);
        __m512i follow = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(c0, k.one), e0, k.two), f0, k.three);
        __m512i cp[3];
        for (int g = 0; g < 3; g++) {
            __m512i four = _mm512_and_si512(_mm512_permutexvar_epi8(k.gather[g], bits), k.continuation_bits);
            // lead << 18 | b1 << 12 | b2 << 6 | b3, then the bytes that are not its own shifted off.
            __m512i all = _mm512_madd_epi16(_mm512_maddubs_epi16(four, k.weights_8), k.weights_16);
            __m512i n = _mm512_maskz_permutexvar_epi8(0x1111111111111111, k.gather[g], follow);
            cp[g] = _mm512_srlv_epi32(all, _mm512_permutexvar_epi32(n, k.shifts));
            __mmask16 wrong = _mm512_cmplt_epi32_mask(cp[g], _mm512_permutexvar_epi32(n, k.least)) |
                              _mm512_cmpgt_epi32_mask(cp[g], k.top) |
                              _mm512_cmpeq_epi32_mask(_mm512_and_si512(cp[g], k.surrogate_mask), k.surrogates) |
                              _mm512_cmpeq_epi32_mask(cp[g], k.nonchar);
            bad |= (wrong & (leads >> (16 * g)) & 0xFFFF) != 0;
        }
        if (bad) {
            // Something invalid: the scalar loop decodes the window from its first character
            // and raises where it is.
            cursor at = steps<Unit>({p, out}, carried, p + WINDOW, stop, end, limit);
            p = at.p;
            out = at.out;
            carried = 0;
            continue;
        }
        for (int g = 0; g < 3; g++) {
            __mmask16 keep = __mmask16(leads >> (16 * g));
            store_kept<Unit>(out, cp[g], keep);
            out += __builtin_popcount(keep) * Unit;
        }
        carried = called >> WINDOW;
        p += WINDOW;
    }
    from = p + __builtin_popcountll(carried);
    return out;
}

} // namespace

template <uint32_t Unit>
uint8_t* decode_avx512_at(const uint8_t*& p, const uint8_t* stop, const uint8_t* end, uint8_t* out, uint8_t* limit) {
    return decode_windows<Unit>(p, stop, end, out, limit);
}

template uint8_t* decode_avx512_at<1>(const uint8_t*&, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*);
template uint8_t* decode_avx512_at<2>(const uint8_t*&, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*);
template uint8_t* decode_avx512_at<4>(const uint8_t*&, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*);

} // namespace zyl::text_load
