// gui/list_routines.cpp: the row listing of the terminal's text lists, done in one call. Each
// entry goes through the append action itself, so that the text is the one the loop makes.
#include "gui/list_routines.h"

#include <cstring>

#include "datatypes/core.h"
#include "datatypes/string.h"
#include "eval/actions.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "library/routine_registry.h"
#include "runtime/memory.h"
#include "runtime/ownership.h"
#include "runtime/values.h"

namespace zyl::gui::routines {

namespace {

// Whether an entry of type [t] reads as itself and appends to a string without any error: a
// function would be called where the loop reads it, and an unset value would fail.
bool listed_plainly(uint8_t t) {
    return string::is_text_type(t) || t == T_char_ || t == T_integer || t == T_word;
}

// The rows at once when the text and every entry are strings of one byte a character, none
// of them the text itself: the room for all of them made in one step. False, having
// appended nothing, otherwise.
bool bulk_rows(const cell* txt, const cell* data) {
    if (string::unit_of(memory::buffer_of(txt->w2)) != 1) return false;
    items rows = items_of(data);
    uint64_t total = 0;
    for (uint32_t i = 0; i < rows.n; i++) {
        const cell& r = rows.at[i];
        if (r.type() != T_string || r.w2 == txt->w2 || string::unit_of(memory::buffer_of(r.w2)) != 1)
            return false;
        total += string::length_of(&r) + 1;
    }
    uint8_t* at = series::alloc_tail_bytes(txt->w2, total);
    rows = items_of(data); // read again: making the room may have moved every buffer
    for (uint32_t i = 0; i < rows.n; i++) {
        uint32_t n = string::length_of(rows.at + i);
        if (n) std::memcpy(at, memory::buffer_of(rows.at[i].w2)->head + rows.at[i].w1, n);
        at[n] = '\n';
        at += n + 1;
    }
    return true;
}

} // namespace

void list_rows() {
    static slot_cache append_sym("append"), foreach_sym("foreach");
    make_names(append_sym, foreach_sym);
    bool fits = routine_registry::standins_on() && stack::arg(0)->type() == T_string &&
                stack::arg(1)->type() == T_block && global_is(append_sym, stack::arg(2)) &&
                global_is(foreach_sym, stack::arg(3));
    uint32_t n = 0;
    if (fits) {
        items rows = items_of(stack::arg(1));
        n = rows.n;
        for (uint32_t i = 0; fits && i < n; i++) fits = listed_plainly(rows.at[i].type());
    }
    if (fits) {
        cell lf{T_char_, 0, '\n', 0};
        // A text nothing owns tells no one of its changes: a string entry of another buffer
        // is then copied in as append copies it, and the line feed put after it.
        bool quiet = !owner::owned_q(stack::arg(0));
        if (quiet && bulk_rows(stack::arg(0), stack::arg(1))) n = 0;
        for (uint32_t i = 0; i < n; i++) {
            // Read again each time: an append may move the block's cells, never change them.
            cell entry = items_of(stack::arg(1)).at[i];
            cell txt = *stack::arg(0);
            if (quiet && entry.type() == T_string && entry.w2 != txt.w2) {
                string::insert_core(&txt, &entry, -1, 0, string::COPY_APPEND);
                string::append_char(txt.w2, '\n');
                continue;
            }
            actions::append_typed(&txt, &entry, nullptr, false, nullptr);
            txt = *stack::arg(0);
            actions::append_typed(&txt, &lf, nullptr, false, nullptr);
        }
    }
    *stack::arg(0) = logic::make_value(fits);
}

} // namespace zyl::gui::routines
