// services/text_load.h: whole UTF-8 inputs (a file's bytes) decoded into text made at its
// final size and width in one pass, instead of growing and widening as it loads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zyl::text_load {

// What the text of the UTF-8 [p], [n] needs: one unit per character (each byte that is not
// a continuation byte counts one) of [unit] bytes, the widest its lead bytes call for.
struct measure_t {
    uint64_t chars;
    uint32_t unit;
};
measure_t measure(const uint8_t* p, size_t n);

// Decodes the UTF-8 [p], [n] into [out], which has room for exactly the units [m] counted;
// answers the end of what was written. Invalid or cut UTF-8 raises access invalid-utf8 (a
// valid input never holds more characters than were counted, so nothing is written past
// the room). Allocates nothing.
uint8_t* decode(const uint8_t* p, size_t n, uint8_t* out, const measure_t& m);

// Decodes, as decode does, the characters of [p] that start before [stop] into [out] (text
// of [unit] bytes ending at [limit]), their bytes and those the checks see lying before
// [end]; answers the end of what was written and moves [p] past the last character decoded,
// which may lie a little past [stop]. So an input is decoded a piece at a time: [stop] at
// least 3 bytes before a piece's [end] (unless the input ends there) lets no character or
// error differ from a decode of the whole, and what lies from [p] goes into the next piece.
uint8_t* decode_part(const uint8_t*& p, const uint8_t* stop, const uint8_t* end, uint8_t* out, uint8_t* limit,
                     uint32_t unit);

// The decoders by the instructions they use: decode takes the widest the processor has, and
// decode_with the one named (or the widest the processor has below it), for the tests to
// hold each to the byte-by-byte one.
enum class isa { scalar, avx2, avx512 };
uint8_t* decode_with(isa level, const uint8_t* p, size_t n, uint8_t* out, const measure_t& m);

} // namespace zyl::text_load
