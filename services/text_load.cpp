// services/text_load.cpp: one-pass UTF-8 decoding into text of a known size and width.
// With AVX2, 16 input bytes at a time are decoded and checked as a whole (every lane as if a
// character started there, then the lanes that start one are packed); a window with anything
// invalid is decoded by the scalar loop, which raises just as it would have alone.
#include "services/text_load.h"

#include <immintrin.h>

#include <algorithm>

#include "runtime/unicode_text.h"
#include "services/text_load_step.h"

namespace zyl::text_load {

namespace {

using namespace unicode;

// {== Scalar decoding

template <uint32_t Unit>
uint8_t* decode_scalar_at(const uint8_t*& p, const uint8_t* stop, const uint8_t* end, uint8_t* out, uint8_t* limit) {
    while (p < stop) decode_step<Unit>(p, stop, end, out, limit);
    return out;
}

// }==
// {== AVX2 decoding

// A window of 16 bytes is loaded as two registers: positions 0-3 and 4-7 of the window in
// the lanes of the first, 8-11 and 12-15 in the second, each lane starting at its first
// position. GATHER makes each position a 32-bit lane of its byte and the three after it,
// LEAD_ONLY of its byte alone.
alignas(32) constexpr int8_t GATHER[32] = {0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,
                                           0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6};
alignas(32) constexpr int8_t LEAD_ONLY[32] = {0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1,
                                              0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1};

// For each mask of 8 lanes, the lanes it keeps, packed to the front.
struct pack_table {
    alignas(8) uint8_t at[256][8];
    constexpr pack_table() : at{} {
        for (int m = 0; m < 256; m++) {
            int k = 0;
            for (int i = 0; i < 8; i++)
                if (m & (1 << i)) at[m][k++] = uint8_t(i);
        }
    }
};
constexpr pack_table PACK;

// The constants of a window. Made once a call and hidden from the compiler, which would
// otherwise build each again in every window from its value.
struct window_constants {
    __m256i c0, e0, f0, gather, lead_only, continuation_bits, weights_8, weights_16, shifts, least, top, surrogate_mask,
        surrogates, nonchar;
    __attribute__((target("avx2"))) window_constants() {
        c0 = _mm256_set1_epi8(char(0xC0));
        e0 = _mm256_set1_epi8(char(0xE0));
        f0 = _mm256_set1_epi8(char(0xF0));
        gather = _mm256_load_si256(reinterpret_cast<const __m256i*>(GATHER));
        lead_only = _mm256_load_si256(reinterpret_cast<const __m256i*>(LEAD_ONLY));
        continuation_bits = _mm256_set1_epi32(0x3F3F3FFF);
        weights_8 = _mm256_set1_epi16(0x0140);
        weights_16 = _mm256_set1_epi32(0x00011000);
        shifts = _mm256_setr_epi32(18, 12, 6, 0, 0, 0, 0, 0);
        least = _mm256_setr_epi32(0, 0x80, 0x800, 0x10000, 0, 0, 0, 0);
        top = _mm256_set1_epi32(0x10FFFF);
        surrogate_mask = _mm256_set1_epi32(~0x7FF);
        surrogates = _mm256_set1_epi32(0xD800);
        nonchar = _mm256_set1_epi32(0xFFFE);
        for (__m256i* c : {&c0, &e0, &f0, &gather, &lead_only, &continuation_bits, &weights_8, &weights_16, &shifts, &least,
                           &top, &surrogate_mask, &surrogates, &nonchar})
            asm("" : "+x"(*c));
    }
};

// The code points of 8 positions, each decoded as if a character started there, and in
// [bad] the lanes whose value is overlong, a surrogate, U+FFFE or above U+10FFFF. [v] holds
// the bytes of the positions' lanes; [lead] answers a mask of its bytes from 0xC0, [e0] and
// [f0] from 0xE0 and 0xF0.
__attribute__((target("avx2"))) inline __m256i decode_lanes(const window_constants& k, __m256i v, __m256i& bad, unsigned& lead,
                                                            unsigned& e0, unsigned& f0) {
    const __m256i c0s = k.c0, e0s = k.e0, f0s = k.f0;
    __m256i ge_c0 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, c0s), v);
    __m256i ge_e0 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, e0s), v);
    __m256i ge_f0 = _mm256_cmpeq_epi8(_mm256_max_epu8(v, f0s), v);
    lead = unsigned(_mm256_movemask_epi8(ge_c0));
    e0 = unsigned(_mm256_movemask_epi8(ge_e0));
    f0 = unsigned(_mm256_movemask_epi8(ge_f0));
    // Continuation bytes that follow a lead: 1 to 3, from its marker bits.
    __m256i follow = _mm256_sub_epi8(_mm256_setzero_si256(), _mm256_add_epi8(ge_c0, _mm256_add_epi8(ge_e0, ge_f0)));
    // A lead less its marker bits; a byte past F4 keeps enough to land above U+10FFFF.
    __m256i marker = _mm256_or_si256(_mm256_and_si256(ge_c0, c0s), _mm256_or_si256(_mm256_and_si256(ge_e0, e0s), _mm256_and_si256(ge_f0, f0s)));
    __m256i bits = _mm256_sub_epi8(v, marker);
    __m256i four = _mm256_and_si256(_mm256_shuffle_epi8(bits, k.gather), k.continuation_bits);
    // lead << 18 | b1 << 12 | b2 << 6 | b3, then the bytes that are not its own shifted off.
    __m256i all = _mm256_madd_epi16(_mm256_maddubs_epi16(four, k.weights_8), k.weights_16);
    __m256i n = _mm256_shuffle_epi8(follow, k.lead_only);
    __m256i cp = _mm256_srlv_epi32(all, _mm256_permutevar8x32_epi32(k.shifts, n));
    __m256i least = _mm256_permutevar8x32_epi32(k.least, n);
    bad = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(least, cp), _mm256_cmpgt_epi32(cp, k.top)),
                          _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(cp, k.surrogate_mask), k.surrogates),
                                          _mm256_cmpeq_epi32(cp, k.nonchar)));
    return cp;
}

// Stores the lanes of [cp] that [keep] marks, packed, as units; answers the units stored.
// Writes 32 bytes at [out] whatever the count.
template <uint32_t Unit> __attribute__((target("avx2,popcnt"))) inline uint32_t store_kept(uint8_t* out, __m256i cp, unsigned keep) {
    __m256i at = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(PACK.at[keep])));
    __m256i packed = _mm256_permutevar8x32_epi32(cp, at);
    if constexpr (Unit == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    } else {
        __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
        if constexpr (Unit == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
        else _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
    return uint32_t(__builtin_popcount(keep));
}

// Stores 32 ASCII bytes [v] as 32 units.
template <uint32_t Unit> __attribute__((target("avx2"))) inline void store_ascii32(uint8_t* out, __m256i v) {
    auto* o = reinterpret_cast<__m256i*>(out);
    if constexpr (Unit == 1) {
        _mm256_storeu_si256(o, v);
    } else if constexpr (Unit == 2) {
        _mm256_storeu_si256(o, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        _mm256_storeu_si256(o + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    } else {
        __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
        _mm256_storeu_si256(o, _mm256_cvtepu8_epi32(lo));
        _mm256_storeu_si256(o + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
        _mm256_storeu_si256(o + 2, _mm256_cvtepu8_epi32(hi));
        _mm256_storeu_si256(o + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
    }
}

// Decodes the characters that start before [stop] as decode_scalar_at does. A window needs
// 32 readable bytes and 64 bytes of room: the packed stores write past the units they keep.
// Windows follow each other 16 bytes apart, so that no window waits for the one before it:
// a character that starts in a window is decoded whole there (its bytes past the window are
// checked there too), and [carried] marks those bytes at the head of the next window.
template <uint32_t Unit>
__attribute__((target("avx2,popcnt,lzcnt"))) uint8_t* decode_avx2_at(const uint8_t*& from, const uint8_t* stop, const uint8_t* end,
                                                                     uint8_t* out, uint8_t* limit) {
    const uint8_t* p = from;
    const window_constants k;
    unsigned carried = 0;
    while (p < stop) {
        if (end - p < 32 || limit - out < 64) { // one character, or 16 ASCII bytes
            cursor at = steps<Unit>({p, out}, carried, p + __builtin_popcount(carried) + 1, stop, end, limit);
            p = at.p;
            out = at.out;
            carried = 0;
            continue;
        }
        __m256i whole = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        unsigned high = unsigned(_mm256_movemask_epi8(whole));
        if (high == 0) { // nothing is carried into ASCII
            store_ascii32<Unit>(out, whole);
            p += 32;
            out += 32 * Unit;
            continue;
        }
        if ((high & 0xFFFF) == 0) {
            text::store_ascii<Unit>(out, _mm256_castsi256_si128(whole));
            p += 16;
            out += 16 * Unit;
            continue;
        }
        auto at = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
        __m256i bad_lo, bad_hi;
        unsigned c0, e0, f0, c0_hi, e0_hi, f0_hi;
        __m256i lo = decode_lanes(k, _mm256_setr_m128i(at(0), at(4)), bad_lo, c0, e0, f0);
        __m256i hi = decode_lanes(k, _mm256_setr_m128i(at(8), at(12)), bad_hi, c0_hi, e0_hi, f0_hi);
        // The bytes that leads call for (and those carried in) must be the continuation bytes
        // of the window, and those called for past it continuation bytes too. Bits 0-15 of
        // the first masks are the window's bytes; bits 20-22 of the second, bytes 16-18.
        c0 &= 0xFFFF;
        unsigned continuation = high & ~(c0 | ((c0_hi >> 4) & 0x70000)) & 0x7FFFF;
        unsigned called = (c0 << 1) | ((e0 & 0xFFFF) << 2) | ((f0 & 0xFFFF) << 3) | carried;
        unsigned leads = ~continuation & 0xFFFF;
        unsigned bad = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(bad_lo))) |
                       unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(bad_hi))) << 8;
        if (((called ^ continuation) & 0xFFFF) | (called & ~continuation) | (bad & leads)) {
            // Something invalid: the scalar loop decodes the window from its first character
            // and raises where it is.
            cursor at = steps<Unit>({p, out}, carried, p + 16, stop, end, limit);
            p = at.p;
            out = at.out;
            carried = 0;
            continue;
        }
        out += store_kept<Unit>(out, lo, leads & 0xFF) * Unit;
        out += store_kept<Unit>(out, hi, leads >> 8) * Unit;
        carried = called >> 16;
        p += 16;
    }
    from = p + __builtin_popcount(carried);
    return out;
}

// }==

using decoder = uint8_t* (*)(const uint8_t*&, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*);

isa best_isa() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        return isa::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return isa::avx2;
    return isa::scalar;
}

const isa best = best_isa();

decoder pick(uint32_t unit, isa level) {
    level = std::min(level, best);
    if (level == isa::avx512) return unit == 1 ? &decode_avx512_at<1> : unit == 2 ? &decode_avx512_at<2> : &decode_avx512_at<4>;
    if (level == isa::avx2) return unit == 1 ? &decode_avx2_at<1> : unit == 2 ? &decode_avx2_at<2> : &decode_avx2_at<4>;
    return unit == 1 ? &decode_scalar_at<1> : unit == 2 ? &decode_scalar_at<2> : &decode_scalar_at<4>;
}

} // namespace

namespace {

// Counts the continuation bytes (0x80 to 0xBF: below 0xC0 taken as signed) of the whole
// 32-byte blocks of [p], [n] into [continuation] and keeps their widest byte in [high];
// answers the bytes seen. Each lane counts for at most 255 blocks, then the lanes are summed.
__attribute__((target("avx2"))) size_t measure_avx2(const uint8_t* p, size_t n, uint64_t& continuation, uint32_t& high) {
    size_t i = 0;
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i zero = _mm256_setzero_si256();
    __m256i top = zero;
    while (i + 32 <= n) {
        __m256i counts = zero;
        size_t stop = i + std::min<size_t>((n - i) / 32, 255) * 32;
        for (; i < stop; i += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(limit, v));
            top = _mm256_max_epu8(top, v);
        }
        __m256i sums = _mm256_sad_epu8(counts, zero);
        alignas(32) uint64_t four[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(four), sums);
        continuation += four[0] + four[1] + four[2] + four[3];
    }
    alignas(32) uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top);
    high = std::max<uint32_t>(high, *std::max_element(lanes, lanes + 32));
    return i;
}

} // namespace

measure_t measure(const uint8_t* p, size_t n) {
    uint64_t continuation = 0;
    uint32_t high = 0;
    size_t i = best >= isa::avx2 ? measure_avx2(p, n, continuation, high) : 0;
    const __m128i limit = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i zero = _mm_setzero_si128();
    __m128i top = zero;
    while (i + 16 <= n) {
        // As measure_avx2, 16 bytes at a time.
        __m128i counts = zero;
        size_t stop = i + std::min<size_t>((n - i) / 16, 255) * 16;
        for (; i < stop; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, limit));
            top = _mm_max_epu8(top, v);
        }
        __m128i sums = _mm_sad_epu8(counts, zero);
        continuation += uint64_t(_mm_cvtsi128_si64(sums)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), top);
    high = std::max<uint32_t>(high, *std::max_element(lanes, lanes + 16));
    for (; i < n; i++) {
        continuation += (p[i] & 0xC0) == 0x80;
        high = std::max<uint32_t>(high, p[i]);
    }
    // Lead bytes from 0xC4 start code points above 0xFF, from 0xF0 above 0xFFFF.
    return {n - continuation, high >= 0xF0 ? 4u : high >= 0xC4 ? 2u : 1u};
}

uint8_t* decode_part(const uint8_t*& p, const uint8_t* stop, const uint8_t* end, uint8_t* out, uint8_t* limit, uint32_t unit) {
    return pick(unit, best)(p, stop, end, out, limit);
}

uint8_t* decode(const uint8_t* p, size_t n, uint8_t* out, const measure_t& m) {
    return decode_part(p, p + n, p + n, out, out + m.chars * m.unit, m.unit);
}

uint8_t* decode_with(isa level, const uint8_t* p, size_t n, uint8_t* out, const measure_t& m) {
    return pick(m.unit, level)(p, p + n, p + n, out, out + m.chars * m.unit);
}

} // namespace zyl::text_load
