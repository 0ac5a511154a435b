// eval/interp_lookup.h: what path evaluation (interp_path.cpp) and the frameless look-ups
// (interp_series_call.cpp) share, inline in both: an object's field found by its symbol (for
// word paths and select of a lit-word key in an object), an integer key with the inline
// operators after it, and whether a look-up may go with no frame. A found field index is
// remembered by context and symbol; the cache and its filling (field_missed, with its
// guesses) live in interp_path.cpp.
#pragma once

#include <cstdint>

#include "datatypes/context.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "runtime/memory.h"

namespace zyl::interp::detail {

// Object field look-ups of word paths, by context and symbol. A context's word list only
// grows, so a found index holds until the collection that may reuse the context's node:
// the whole cache is dropped at every collection (forget_fields).
struct field_hit {
    node_id ctx;
    uint32_t symbol;
    uint32_t index;
};
constexpr uint32_t FIELD_CACHE = 256;
extern field_hit field_cache[FIELD_CACHE];

// The cells of [ctx]'s value series (a plain or object context).
ZYL_INLINE cell* values_of(node_id ctx) {
    return reinterpret_cast<cell*>(memory::buffer_of(context::cell_of(ctx)->w2)->head);
}

// The index of field [symbol] of object context [ctx] when the cache holds it, else -1.
ZYL_INLINE int32_t cached_field(node_id ctx, uint32_t symbol) {
    const field_hit& hit = field_cache[(ctx * 0x9E3779B1u ^ symbol) & (FIELD_CACHE - 1)];
    return hit.ctx == ctx && hit.symbol == symbol ? static_cast<int32_t>(hit.index) : -1;
}

// field_index of a pair that field_cache does not hold: guessed or looked up, and remembered.
int32_t field_missed(node_id ctx, uint32_t symbol);

// The index of field [symbol] of object context [ctx], or -1.
ZYL_INLINE int32_t field_index(node_id ctx, uint32_t symbol) {
    if (int32_t cached = cached_field(ctx, symbol); cached >= 0) return cached;
    return field_missed(ctx, symbol);
}

// The integer key [n] at [k] of window [cw] (a literal or a word's value, read already) and
// the inline integer operators after it: answers where they end, [x] the key; 0 when there
// is no such key or an operator there does not run inline (the argument must then be
// evaluated).
ZYL_INLINE uint32_t int_key_of(const window& cw, uint32_t k, const cell* n, int32_t& x) {
    if (!n || n->type() != T_integer) return 0;
    x = static_cast<int32_t>(n->w2);
    const cell* w;
    const cell* op;
    uint32_t j = int_run(cw, k + 1, x, w, op);
    return op ? 0 : j;
}
// int_key_of the key at [k]: a literal or a word's value.
ZYL_INLINE uint32_t int_key(const window& cw, uint32_t k, int32_t& x) {
    const cell* n = k < cw.n ? cw.head + k : nullptr;
    if (n && n->type() == T_word) n = peek(n);
    return int_key_of(cw, k, n, x);
}

// Whether a select or pick at [i] of [c] may be answered with no frame: nothing there fails,
// calls or allocates, and a frame that would not fit declines, so that the call raises the
// overflow.
ZYL_INLINE bool lookup_may(const window& cw, uint32_t i) {
    return !events_on() && es.ftop != es.fend && es.top + 4 < es.end && i + 2 < cw.n;
}

} // namespace zyl::interp::detail
