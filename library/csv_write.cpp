// library/csv_write.cpp: the CSV writer: each field formed, its quote characters doubled, and
// quoted when that changed it or when it holds a blank, a line end, the quote character or a
// delimiter character; each line ends in one line feed.
#include <algorithm>
#include <vector>

#include "datatypes/series.h"
#include "datatypes/string.h"
#include "eval/actions.h"
#include "eval/stack.h"
#include "library/text_codecs.h"
#include "library/text_out.h"
#include "runtime/error.h"
#include "runtime/memory.h"

namespace zyl::text_codecs {

namespace {

// The cells of series node [n], read straight from its buffer head.
inline const cell* cells_at(node_id n) { return reinterpret_cast<const cell*>(memory::buffer_of(n)->head); }
inline uint32_t count_of(node_id n) { return memory::buffer_of(n)->used_bytes() / sizeof(cell); }
// The values of a block from its index onwards; an index past the tail gives 0, not an underflow.
inline uint32_t length_from(const cell* blk) { return count_of(blk->w2) - std::min(blk->w1, count_of(blk->w2)); }

struct line_writer {
    text_out& out;
    std::vector<uint32_t> delim;
    uint32_t quote;
    cell* scratch;               // a rooted string for forming
    std::vector<uint32_t> field; // the field being escaped

    // Filled by init(), so init() must run before any field is written.
    bool narrow_quotable[256] = {}; // quotable() of the one-byte characters

    // Only characters of 256 and up are searched for in [quote] and [delim] each time; smaller
    // ones come from the table.
    bool quotable(uint32_t c) const {
        if (c < 256) return narrow_quotable[c];
        return c == quote || std::find(delim.begin(), delim.end(), c) != delim.end();
    }
    void init() {
        for (uint32_t c : {uint32_t(' '), uint32_t('\n'), uint32_t('\r'), quote}) if (c < 256) narrow_quotable[c] = true;
        for (uint32_t c : delim) if (c < 256) narrow_quotable[c] = true;
    }

    // A one-byte text without quote characters: copied at once.
    bool copy_narrow(const uint8_t* p, uint32_t len) {
        // A quote character forces the general path, which doubles it; any other quotable byte
        // only asks for the surrounding quotes.
        bool quoted = false;
        for (uint32_t i = 0; i < len; i++) {
            if (!narrow_quotable[p[i]]) continue;
            if (p[i] == quote) return false;
            quoted = true;
        }
        if (quoted) out.put(quote);
        out.put_units(p, len, 1);
        if (quoted) out.put(quote);
        return true;
    }

    // Values that are not strings are formed into [scratch], which is reset first so no earlier
    // field is left in it. A field a"b with quote " is written as "a""b". The doubled quote is
    // quotable too, so it always causes the quoting.
    void value(const cell* vp) {
        cell v = *vp;
        const cell* text = &v;
        if (v.type() != T_string) {
            string::rs_reset(scratch);
            actions::form_typed(&v, scratch, nullptr, INT32_MAX);
            text = scratch;
        }
        series_buffer* b = memory::buffer_of(text->w2);
        uint32_t unit = string::unit_of(b), total = uint32_t(b->used_bytes() / unit);
        // An index past the tail is clamped, so the field is written empty.
        uint32_t from = std::min(text->w1, total);
        if (unit == 1 && copy_narrow(b->head + from, total - from)) return;
        field.clear();
        bool quoted = false;
        for (uint32_t i = from; i < total; i++) {
            uint32_t c = string::get_char(b->head + size_t(i) * unit, unit);
            quoted |= quotable(c);
            field.push_back(c);
            if (c == quote) field.push_back(c);
        }
        if (quoted) out.put(quote);
        for (uint32_t c : field) out.put(c);
        if (quoted) out.put(quote);
    }

    // The [count] values of [n] from [from] as one line.
    void line(node_id n, uint32_t from, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            // Every character of the delimiter goes between two values, none before the first.
            if (i) for (uint32_t c : delim) out.put(c);
            value(cells_at(n) + from + i);
        }
        out.put('\n');
    }
};

} // namespace

// A [size] above 0 cuts the flat block into lines of [size] values: 6 values of size 3 make two
// lines, and 7 make false. A [size] of 0 takes each value as a block of its own, and all of them
// must be the same length. Every check that returns false comes before anything is pushed or
// written.
bool write_csv(const cell* data, const cell* out, const cell* delimiter, uint32_t quote, uint32_t size) {
    cell d = *data;
    node_id n = d.w2;
    uint32_t from = std::min(d.w1, count_of(n)), total = count_of(n) - from;
    if (size) {
        if (total % size) return false;
    } else {
        int64_t width = -1;
        for (uint32_t i = from; i < count_of(n); i++) {
            cell item = cells_at(n)[i];
            // A value that is not a block or its kind raises invalid-arg rather than returning
            // false.
            if (!series::is_any_block(item.type())) error::raise(error::cat_script, error::script_invalid_arg, &item);
            if (width < 0) width = length_from(&item);
            if (length_from(&item) != width) return false;
        }
    }
    std::vector<uint32_t> delim = chars_of(delimiter);
    text_out text;
    // The scratch string sits on the stack so the collector keeps it while fields are formed; it
    // is popped below.
    line_writer w{text, delim, quote, string::push_new(64), {}};
    w.init();
    if (size) {
        for (uint32_t i = 0; i < total; i += size) w.line(n, from + i, size);
    } else {
        for (uint32_t i = from; i < count_of(n); i++) {
            cell item = cells_at(n)[i];
            w.line(item.w2, std::min(item.w1, count_of(item.w2)), length_from(&item));
        }
    }
    stack::pop(1);
    // [out] receives the text only once all lines are formed.
    text.append_to(out);
    return true;
}

} // namespace zyl::text_codecs
