// runtime/platform/names.h: names that cross the system boundary (file names, folders,
// command-line arguments, environment values).
//
// The system's names are any bytes; the run-time's text is code points. A name is read as
// UTF-8 where it decodes, and each byte b that does not becomes U+DC00 + b (U+DC80 to
// U+DCFF). On the way out those code points go back to their bytes. Valid UTF-8 never yields
// them, so the two directions are exact inverses: a listed name opens the same file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/memory.h"

namespace zyl::names {

// Appends the name [bytes] ([count] of them) to text buffer [target], or to a new buffer
// when 0, widening it as its characters need; returns the node. Never raises for its bytes:
// every byte sequence is a name. [bytes] must not lie in a series buffer.
node_id load(const uint8_t* bytes, size_t count, node_id target);

// Rewrites the UTF-8 of a name, [p, p + n), as the system's bytes, in place: each U+DC80 to
// U+DCFF (ED B2 80 to ED B3 BF) becomes its low byte. Returns the new length.
size_t to_system(uint8_t* p, size_t n);
// to_system over a whole string.
inline void to_system(std::string& text) {
    text.resize(to_system(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}

} // namespace zyl::names
