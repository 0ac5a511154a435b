// gui/slot_cache.h: what the routines of the face hooks, of awake, of show's walk and of the
// layout dialect read cells with: fields and global words found by name, their places
// remembered between calls; sets of names; the cells of a block; whether reading a value acts.
//
// Each start of the run-time has a new symbol table: every cache here makes its names again
// at the first use of a start (datatypes/symbol_set.h). The names are the boot sources' own,
// so that making them finds them; a routine still makes them before it takes a cell's address.
#pragma once

#include "datatypes/block.h"
#include "datatypes/cell.h"
#include "datatypes/context.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/symbol_set.h"
#include "datatypes/typeset.h"

namespace zyl::gui::routines {

// The slot of the word [name] in a context, its place kept from the last lookup and checked
// against the context's word list before it is used again.
struct slot_cache {
    symbol_name name;
    node_id ctx = 0;
    int32_t index = -1;
    uint32_t spelt = 0; // the symbol as the word list spells it at [index]: the same one is the name

    explicit slot_cache(const char* text) : name(text) {}

    // Makes the name again at a new start; may allocate then.
    void refresh() {
        if (name.refresh()) ctx = 0;
    }
    // The slot in [c], or null when [c] has no such word.
    const cell* in(node_id c) {
        refresh();
        if (c != ctx || index < 0 || uint32_t(index) >= context::word_count(c) ||
            context::word_at(c, uint32_t(index))->w2 != spelt) {
            ctx = c;
            index = context::find_word(c, name.id, true);
            if (index >= 0) spelt = context::word_at(c, uint32_t(index))->w2;
        }
        return index < 0 ? nullptr : context::value_at(c, uint32_t(index));
    }
};

// Makes the names of [caches] (slot caches and symbol sets) for this start: a routine calls it
// before it takes any cell's address.
template <class... C> void make_names(C&... caches) { (caches.refresh(), ...); }

// Whether the global word whose symbol is [name] holds the very value [v].
inline bool global_is(slot_cache& name, const cell* v) {
    const cell* g = name.in(context::global());
    return g && cells::identical(g, v);
}

// Field [name] of object [obj], or null when [obj] is no object or has no such field.
inline const cell* object_field(const cell* obj, slot_cache& name) {
    return obj && obj->type() == T_object ? name.in(obj->w1) : nullptr;
}

// The cells of block or path [blk] from its index: [n] of them at [at]. Valid until the next
// allocation.
struct items {
    const cell* at;
    uint32_t n;
};

inline items items_of(const cell* blk) {
    uint64_t total = series::length(blk->w2);
    if (blk->w1 >= total) return {nullptr, 0};
    return {block::cells_of(blk->w2) + blk->w1, uint32_t(total - blk->w1)};
}

// Whether reading a value [v] by its word or path would do more than give it: fail on an
// unset value, or call a function.
inline bool acts(const cell* v) {
    return v->type() == T_unset || typeset::has(typeset::standard::any_function, v->type());
}

} // namespace zyl::gui::routines
