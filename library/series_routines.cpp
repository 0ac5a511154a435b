// library/series_routines.cpp: the routines that stand in for library Zyl code in its common
// cases, giving what that code gives without a language step per value: replace-text for the
// find mode of replace when every match of a text in a string becomes a text or a char,
// extract-block for extract of a block from its index, split-text for split.
// ZYL_NO_STANDINS=1 (read at each start of the run-time) leaves every case to the Zyl code.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/event.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "eval/actions.h"
#include "eval/stack.h"
#include "library/routine_registry.h"
#include "library/routines.h"
#include "parse/parse.h"
#include "runtime/ownership.h"

namespace zyl::routines {

namespace {

// {== Internal functions

// find [at] [pattern] (find/case with [case_]): [at] becomes the match or none.
void find_in(cell* at, cell* pattern, bool case_) {
    cell* r = actions::find_typed(at, pattern, nullptr, false, case_, false, false, nullptr,
                                  nullptr, false, false, false, false);
    if (r != at) *at = *r;
}

// The units of text [v] (a string from its index, or a char) into [out] of unit [unit], which
// holds each of them; answers the address after them.
uint8_t* put_value(uint8_t* out, uint32_t unit, const cell* v) {
    if (v->type() == T_char_) {
        string::put_char(out, unit, v->w2);
        return out + unit;
    }
    const series_buffer* b = memory::buffer_of(v->w2);
    uint32_t vu = b->unit(), n = string::length_of(v);
    const uint8_t* from = b->head + static_cast<size_t>(v->w1) * vu;
    if (vu == unit) {
        std::memcpy(out, from, static_cast<size_t>(n) * unit);
        return out + static_cast<size_t>(n) * unit;
    }
    for (uint32_t i = 0; i < n; i++, out += unit)
        string::put_char(out, unit, string::get_char(from + i * vu, vu));
    return out;
}

// }==

} // namespace

void replace_text() {
    // series pattern value all deep case: replace's own arguments and refinements.
    cell* series = stack::arg(0);
    cell* pattern = stack::arg(1);
    cell* value = stack::arg(2);
    bool all = logic::is_true(stack::arg(3), false);
    bool deep = logic::is_true(stack::arg(4), false);
    bool case_ = logic::is_true(stack::arg(5), false);
    bool fits = routine_registry::standins_on() && all && !deep && series->type() == T_string &&
                !owner::owned_q(series) && pattern->type() == T_string &&
                string::length_of(pattern) > 0 &&
                (value->type() == T_string || value->type() == T_char_);
    if (!fits) {
        *stack::arg(0) = logic::make_value(false);
        return;
    }
    // Every match, found as replace's finds find them.
    cell* first = stack::push(series);
    find_in(first, pattern, case_);
    if (first->type() != T_none) {
        uint32_t size = string::length_of(pattern);
        std::vector<uint32_t> hits{first->w1};
        cell* seek = stack::push(first);
        for (;;) {
            seek->w1 += size;
            find_in(seek, pattern, case_);
            if (seek->type() == T_none) break;
            hits.push_back(seek->w1);
        }
        // The text from the first match on as the appends would make it, then put in its place.
        uint32_t unit = memory::buffer_of(series->w2)->unit();
        uint32_t tail = string::rs_abs_length_q(series);
        uint32_t vlen = value->type() == T_char_ ? 1 : string::length_of(value);
        uint32_t vunit = value->type() == T_char_ ? string::unit_for(value->w2)
                                                  : memory::buffer_of(value->w2)->unit();
        uint64_t length = uint64_t(tail - first->w1) + hits.size() * (uint64_t(vlen) - size);
        if (vunit > unit || length >= INT32_MAX) {
            *stack::arg(0) = logic::make_value(false); // left to the code
            es.top = first;
            return;
        }
        cell* rule = stack::push_slot();
        string::make_at_sized(rule, static_cast<uint32_t>(length), unit);
        series_buffer* rb = memory::buffer_of(rule->w2);
        const uint8_t* in = memory::buffer_of(series->w2)->head;
        uint8_t* out = rb->head;
        for (size_t k = 0; k < hits.size(); k++) {
            out = put_value(out, unit, value);
            size_t from = hits[k] + size, to = k + 1 < hits.size() ? hits[k + 1] : tail;
            std::memcpy(out, in + from * unit, (to - from) * unit);
            out += (to - from) * unit;
        }
        rb->tail = out;
        cell* at = stack::push(first);
        cell count = integer::make_value(static_cast<int32_t>(tail - first->w1));
        actions::change_typed(at, rule, &count, false, nullptr);
    }
    es.top = first;
    *stack::arg(0) = logic::make_value(true);
}

void extract_block() {
    // series width index: extract's own series, width and /index.
    const cell* series = stack::arg(0);
    if (!routine_registry::standins_on() || series->type() != T_block || logic::is_true(stack::arg(2), false)) {
        *stack::arg(0) = none_value;
        return;
    }
    int32_t width = std::max(1, static_cast<int32_t>(stack::arg(1)->w2));
    uint32_t total = series::units_of(memory::buffer_of(series->w2));
    uint32_t from = std::min(series->w1, total);
    // As parse's keep puts each value after the output: one append/only a value, each a copy
    // of the cell (a block's values are cells). The new block, owned by nothing, has room for
    // them all, so the copies go straight to its tail.
    uint64_t count = (uint64_t(total - from) + uint32_t(width) - 1) / uint32_t(width);
    cell* output = block::push_new(static_cast<int32_t>(count));
    series_buffer* ob = memory::buffer_of(output->w2);
    const cell* in = block::cells_of(series->w2) + from; // read after the allocation
    cell* out = reinterpret_cast<cell*>(ob->tail);
    ZYL_ASSERT(ob->end() - ob->tail >= static_cast<ptrdiff_t>(count * sizeof(cell)));
    for (uint64_t k = 0; k < count; k++) out[k] = in[k * uint32_t(width)];
    ob->tail += count * sizeof(cell);
    *stack::arg(0) = *output;
    es.top = output;
}

void split_text() {
    // series dlm: split's own arguments, its empty text delimiter already dealt with.
    const cell* series = stack::arg(0);
    const cell* dlm = stack::arg(1);
    uint8_t dt = dlm->type();
    bool fits = routine_registry::standins_on() && string::is_text_type(series->type()) &&
                series->w1 <= string::rs_abs_length_q(series) &&
                (dt == T_char_ || dt == T_bitset || (dt == T_string && string::length_of(dlm) > 0));
    if (!fits) {
        *stack::arg(0) = *dlm;
        return;
    }
    // As split's parse rule makes them: each piece copied up to where `to dlm` stops, the
    // delimiter skipped, then the rest to the tail; collect's block takes each one.
    cell* pieces = block::push_new(8);
    cell* piece = stack::push_slot();
    uint32_t pos = series->w1;
    for (;;) {
        int64_t after = 0, at = parse::find_in_text(series, dlm, pos, &after);
        uint32_t to = at < 0 ? string::rs_abs_length_q(series) : static_cast<uint32_t>(at);
        *piece = series::detail::copy_units(series, pos, to - pos);
        block::append_value(pieces, piece);
        if (at < 0) break;
        pos = static_cast<uint32_t>(after);
    }
    *stack::arg(0) = *pieces;
    es.top = pieces;
}

} // namespace zyl::routines
