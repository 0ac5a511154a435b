// library/text_out.cpp: widening and handing over the codec writers' text.
#include "library/text_out.h"

#include <algorithm>

#include "datatypes/string.h"

namespace zyl::text_codecs {

// Called by put at the first character of 256 or more: every byte written so far moves into wide,
// and from then on narrow stays empty.
void text_out::widen() {
    wide.assign(narrow.begin(), narrow.end());
    for (uint32_t& w : wide) w &= 0xFF; // the bytes were chars: no sign
    narrow.clear();
    is_wide = true;
}

void text_out::put_units(const uint8_t* p, uint32_t n, uint32_t unit) {
    if (!is_wide && unit == 1) {
        narrow.append(reinterpret_cast<const char*>(p), n);
        return;
    }
    // Wider units, not yet wide: each character goes through put, so a two-byte text holding only
    // characters below 256 stays narrow.
    if (!is_wide) {
        for (uint32_t k = 0; k < n; k++) put(string::get_char(p + size_t(k) * unit, unit));
        return;
    }
    // Already wide: grow once, then write the code points in place.
    size_t at = wide.size();
    wide.resize(at + n);
    for (uint32_t k = 0; k < n; k++) wide[at + k] = string::get_char(p + size_t(k) * unit, unit);
}

void text_out::append_to(const cell* out) const {
    if (!is_wide) {
        string::append_units(out->w2, reinterpret_cast<const uint8_t*>(narrow.data()), uint32_t(narrow.size()), 1);
        return;
    }
    // The unit is picked from the largest code point: 0x1F600 needs 4-byte units, while 0x0100
    // fits 2-byte units.
    uint32_t widest = wide.empty() ? 0 : *std::max_element(wide.begin(), wide.end());
    if (widest > 0xFFFF) {
        string::append_units(out->w2, reinterpret_cast<const uint8_t*>(wide.data()), uint32_t(wide.size()), 4);
        return;
    }
    std::vector<uint16_t> units(wide.begin(), wide.end());
    string::append_units(out->w2, reinterpret_cast<const uint8_t*>(units.data()), uint32_t(units.size()), 2);
}

std::vector<uint32_t> chars_of(const cell* v) {
    if (v->type() == T_char_) return {v->w2};
    series_buffer* b = memory::buffer_of(v->w2);
    uint32_t unit = string::unit_of(b), total = uint32_t(b->used_bytes() / unit);
    std::vector<uint32_t> cs;
    // The index is clamped to the tail, so an index past it gives an empty vector.
    for (uint32_t i = std::min(v->w1, total); i < total; i++) cs.push_back(string::get_char(b->head + size_t(i) * unit, unit));
    return cs;
}

} // namespace zyl::text_codecs
