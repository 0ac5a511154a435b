// services/zstd_decode.h: the one-shot zstd decoder, from one memory buffer into another,
// without dictionaries. It follows the calling contract of services/deflate.h and answers
// OK, TOO_SMALL (size = bytes needed), MALFORMED or TOO_LARGE. The output buffer is the
// window: matches reach back into what the frame already wrote there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/deflate.h"

namespace zyl::compress {

// Decodes every frame of the [length] bytes at [input] (skippable frames are passed over)
// into [output]; nothing is stored past the capacity. A null output measures. Stops with
// TOO_LARGE once the output would pass [limit] bytes.
int zstd_decompress(uint8_t* output, size_t& size, const uint8_t* input, size_t length, size_t limit = SIZE_MAX);

// zstd_decompress into [output], from output.input, which it grows a block ahead of the
// decoding: a frame's declared size bounds the room it asks for, never what it trusts. Answers
// OK, MALFORMED or TOO_LARGE (also when the output could not grow), and [size] the bytes made.
int zstd_decompress_grown(growing_output& output, size_t length, size_t limit, size_t& size);

// What the frame and block headers of [input] tell without decoding: [bound], the most the
// frames can decode to (a frame's declared content size, checked against its blocks' maxima,
// or else those maxima summed), and [declared], whether every frame declares its size (the
// bound is then their sum). MALFORMED when the frames do not hold together, as decoding
// would find too; else OK.
int zstd_frame_extent(const uint8_t* input, size_t length, uint64_t& bound, bool& declared);

} // namespace zyl::compress
