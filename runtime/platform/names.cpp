// runtime/platform/names.cpp: the system's names as text and back (names.h).
#include "runtime/platform/names.h"

#include <algorithm>

#include "runtime/unicode.h"
#include "runtime/unicode_text.h"

namespace zyl::names {

namespace {

constexpr uint32_t ESCAPE_BASE = 0xDC00; // a byte b that is not UTF-8 reads as ESCAPE_BASE + b

// The code point at [p] (before [end]) and, in [next], where the next one starts: a whole
// UTF-8 sequence, else the first byte alone as its escape.
inline uint32_t next_point(const uint8_t* p, const uint8_t* end, const uint8_t*& next) {
    if (*p < 0x80) {
        next = p + 1;
        return *p;
    }
    int32_t cp;
    next = unicode::decode_utf8_char(p, end, cp);
    if (cp >= 0) return uint32_t(cp);
    next = p + 1;
    return ESCAPE_BASE + *p;
}

} // namespace

node_id load(const uint8_t* bytes, size_t count, node_id target) {
    const uint8_t* end = bytes + count;
    uint32_t unit = 1;
    int64_t points = 0;
    for (const uint8_t* p = bytes; p < end; points++)
        unit = std::max(unit, unicode::text::unit_for(next_point(p, end, p)));
    uint64_t before;
    node_id n = unicode::text::target_for(target, points, unit, before);
    series_buffer* b = memory::buffer_of(n); // nothing allocates from here on
    uint8_t* out = b->tail;
    for (const uint8_t* p = bytes; p < end; out += unit) unicode::text::put(out, unit, next_point(p, end, p));
    b->tail = out;
    return n;
}

size_t to_system(uint8_t* p, size_t n) {
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        // ED B2 80 to ED B3 BF: U+DC80 to U+DCFF, whose low byte is the system's byte.
        if (p[i] == 0xED && i + 2 < n && (p[i + 1] & 0xFE) == 0xB2 && (p[i + 2] & 0xC0) == 0x80) {
            p[out++] = uint8_t((p[i + 1] & 1) << 6 | (p[i + 2] & 0x3F) | 0x80);
            i += 2;
        } else {
            p[out++] = p[i];
        }
    }
    return out;
}

} // namespace zyl::names
