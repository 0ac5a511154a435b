// gui/slot_cache.h: fields and global words found by name from the routines of the face hooks
// and of the layout dialect, their places remembered between calls.
#pragma once

#include "datatypes/cell.h"
#include "datatypes/context.h"
#include "datatypes/symbol.h"

namespace zyl::gui::routines {

// The slot of the word [name] in a context, its place kept from the last lookup and checked
// against the context's word list before it is used again.
struct slot_cache {
    uint32_t name;
    node_id ctx = 0;
    int32_t index = -1;

    explicit slot_cache(const char* text) : name(symbol::resolve(symbol::make(text))) {}

    // The slot in [c], or null when [c] has no such word.
    const cell* in(node_id c) {
        if (c != ctx || index < 0 || uint32_t(index) >= context::word_count(c) ||
            symbol::resolve(context::word_at(c, uint32_t(index))->w2) != name) {
            ctx = c;
            index = context::find_word(c, name, true);
        }
        return index < 0 ? nullptr : context::value_at(c, uint32_t(index));
    }
};

// Whether the global word whose symbol is [name] holds the very value [v].
inline bool global_is(slot_cache& name, const cell* v) {
    const cell* g = name.in(context::global());
    return g && g->type() == v->type() && g->w1 == v->w1 && g->w2 == v->w2 && g->w3 == v->w3;
}

// Field [name] of object [obj], or null when [obj] is no object or has no such field.
inline const cell* object_field(const cell* obj, slot_cache& name) {
    return obj && obj->type() == T_object ? name.in(obj->w1) : nullptr;
}

} // namespace zyl::gui::routines
