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
#include "runtime/collector.h"

namespace zyl::gui::routines {

// The slot of the word [name] in a context, its place kept from the last lookup and checked
// against the context's word list before it is used again.
struct slot_cache {
    symbol_name name;
    node_id ctx = 0;
    int32_t index = -1;
    uint32_t spelt = 0; // the symbol as the word list spells it at [index]: the same one is the name
    const uint64_t* values_slot = nullptr; // the global values' node slot, when [ctx] is global
    // The collections so far when the place was last found or checked. Only a collection frees
    // a context's node for another context to take, and a context only gains words: with no
    // collection since, [index] still names the word in [ctx].
    uint32_t checked = 0;

    explicit slot_cache(const char* text) : name(text) {}

    // Makes the name again at a new start; may allocate then.
    void refresh() {
        if (name.refresh()) ctx = 0;
    }
    // The slot in [c], or null when [c] has no such word. The kept place is read with one
    // look-up of the context's cell, its word list and its values.
    ZYL_INLINE const cell* in(node_id c) {
        if (c == ctx && name.start == event::starts) {
            // A global word keeps its index for good, as the words bound to it do: the place
            // holds while the global context is the one it was found in.
            if (values_slot && values_slot == context::global_values_slot && c == context::global_node)
                return reinterpret_cast<const cell*>(
                           reinterpret_cast<series_buffer*>(*values_slot)->data()) +
                       index;
            const cell* cc = context::cell_of(c);
            if (checked == collector::gc.cycles && index >= 0)
                return reinterpret_cast<const cell*>(memory::buffer_of(cc->w2)->head) + index;
            const series_buffer* wb = memory::buffer_of(
                (cc->header & CTX_SMALL) ? cc->w1 : hashtable::rec(cc->w1)->data);
            if (uint32_t(index) < wb->used_bytes() / sizeof(cell) &&
                reinterpret_cast<const cell*>(wb->head)[index].w2 == spelt) {
                checked = collector::gc.cycles;
                return reinterpret_cast<const cell*>(memory::buffer_of(cc->w2)->head) + index;
            }
        }
        return look_up(c);
    }

  private:
    // in() when the kept place does not hold: the word looked up again.
    [[gnu::noinline]] const cell* look_up(node_id c) {
        refresh();
        if (c != ctx || index < 0 || uint32_t(index) >= context::word_count(c) ||
            context::word_at(c, uint32_t(index))->w2 != spelt) {
            ctx = c;
            index = context::find_word(c, name.id, true);
            if (index >= 0) spelt = context::word_at(c, uint32_t(index))->w2;
        }
        values_slot = index >= 0 && c == context::global_node ? context::global_values_slot : nullptr;
        checked = collector::gc.cycles;
        return index < 0 ? nullptr : context::value_at(c, uint32_t(index));
    }
};

// Makes the names of [caches] (slot caches and symbol sets) for this start: a routine calls it
// before it takes any cell's address.
template <class... C> void make_names(C&... caches) { (caches.refresh(), ...); }

// make_names for a routine called often: one test once the names are this start's. [made] is
// the caller's own record of the start it last made them in.
template <class... C> ZYL_INLINE void make_names_once(uint32_t& made, C&... caches) {
    if (made == event::starts) [[likely]]
        return;
    make_names(caches...);
    made = event::starts;
}

// Whether the global word whose symbol is [name] holds the very value [v].
inline bool global_is(slot_cache& name, const cell* v) {
    const cell* g = name.in(context::global());
    return g && cells::identical(g, v);
}

// Field [name] of object [obj], or null when [obj] is no object or has no such field.
ZYL_INLINE const cell* object_field(const cell* obj, slot_cache& name) {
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

// The ids below 64 of the constant typeset [ts] as bits, for a test in a few instructions.
constexpr uint64_t low_bits(const cell& ts) {
    uint64_t bits = 0;
    for (uint32_t t = 0; t < 64; t++)
        if (typeset::has(ts, t)) bits |= uint64_t(1) << t;
    return bits;
}
// Whether [ts] holds no id past 63, so that low_bits tells all of it.
constexpr bool all_low(const cell& ts) {
    for (uint32_t t = 64; t < typeset::BITS; t++)
        if (typeset::has(ts, t)) return false;
    return true;
}
static_assert(all_low(typeset::standard::any_function) && T_unset < 64);
inline constexpr uint64_t FUNCTION_BITS = low_bits(typeset::standard::any_function);

// Whether [v] is a function, which reading it by its word or path would call.
inline bool is_function(const cell* v) {
    uint8_t t = v->type();
    return t < 64 && (FUNCTION_BITS >> t & 1);
}

// Whether reading a value [v] by its word or path would do more than give it: fail on an
// unset value, or call a function.
inline bool acts(const cell* v) {
    uint8_t t = v->type();
    return t < 64 && ((FUNCTION_BITS | uint64_t(1) << T_unset) >> t & 1);
}

} // namespace zyl::gui::routines
