// eval/interp_series_call.cpp: select, pick, put and append answered with no frame: select
// of a lit-word key in a word's block or object and of an integer or text key in a word's map,
// pick of a word's block at an integer index, put of an integer key into a word's map, and
// append of one value to a word's block.
//
// The route each stands for is the action's own call (call_plain_step): each answers exactly
// the value the action answers, and takes only cases in which nothing fails, calls or
// allocates and the call's frames would have had room; every other case goes to that call
// before anything is done. tests/eval_paths.py holds them equal.
#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "eval/interp.h"
#include "eval/interp_lookup.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"

namespace zyl::interp::detail {

namespace {

// The value cell of map [m]'s pair whose key is [stored] (none when absent or removed).
ZYL_INLINE const cell* pair_value(const cell* stored) {
    return stored && stored[1].header != 0 ? stored + 1 : &none_value;
}

// select of map [m] by the key at [k] of window [cw]: the value cell (none when absent) and
// [j] the position after the key, as the action answers it; null when the key is neither an
// integer (inline integer operators after it) nor text that no operator follows. A look-up
// of either allocates nothing and cannot fail: text keys compare only with text, without
// regard to case.
[[gnu::noinline]] const cell* map_select(const window& cw, uint32_t k, const cell* m,
                                         uint32_t& j) {
    if (!lookup_room()) return nullptr;
    const cell* n = cw.head + k;
    if (n->type() == T_word && !(n = peek(n))) return nullptr;
    int32_t x;
    if ((j = int_key_of(cw, k, n, x))) {
        cell key = integer::make_value(x);
        return pair_value(hashtable::find_int_key(m->w3, &key));
    }
    // text, with no operator after it to take it as its left operand
    if (!string::is_text_type(n->type()) || op_in(cw, k + 1)) return nullptr;
    j = k + 1;
    return pair_value(hashtable::find_text_key(m->w3, n));
}

// The value a select ([SELECT]) or pick at [i] of window [cw] answers with no frame, [j] the
// position after its arguments; null when the call must run. [cw] is read since the last
// allocation, and it holds the call's two arguments (i + 2 < cw.n). The caller has tested
// events and room.
template <bool SELECT>
ZYL_INLINE const cell* lookup_in(const window& cw, uint32_t i, uint32_t& j) {
    const cell* s = cw.head + i + 1;
    if (s->type() != T_word) return nullptr;
    if constexpr (SELECT) {
        // a lit-word key with no operator after it, which would take it as its left operand
        if (s[1].type() == T_lit_word) {
            if (op_in(cw, i + 3)) return nullptr;
            if (!(s = peek(s))) return nullptr;
            j = i + 3;
            if (s->type() == T_block) return block::select_key(s, cw.head + i + 2);
            if (s->type() != T_object) return nullptr;
            int32_t f = field_index(s->w1, cw.head[i + 2].w2);
            return f < 0 ? &none_value : values_of(s->w1) + f;
        }
        if ((s = peek(s)) && s->type() == T_map) return map_select(cw, i + 2, s, j);
        return nullptr;
    } else {
        // pick of a block at an integer index right after the series word (no operator
        // there takes the series as its left operand)
        int32_t x;
        if (!(s = peek(s)) || s->type() != T_block || !(j = int_key(cw, i + 2, x)))
            return nullptr;
        // its element [x] counted from its index, else none
        const series_buffer* b = memory::buffer_of(s->w2);
        auto total = static_cast<uint32_t>(b->used_bytes() / sizeof(cell));
        int64_t from = s->w1 < total ? s->w1 : total;
        int64_t p = x >= 1 ? from + x - 1 : from + x;
        return x == 0 || p < 0 || p >= total ? &none_value
                                             : reinterpret_cast<const cell*>(b->head) + p;
    }
}

// The step of select ([SELECT]) or pick at [i] of [c] (the action [fn], named by the word [w],
// with call spec cell [sc]): lookup_in's value pushed, else the call.
template <bool SELECT>
ZYL_INLINE uint32_t lookup_step(const code& c, uint32_t i, const cell* w, const cell* fn,
                                const cell* sc, bool no_infix) {
    const window cw = window_of(c);
    if (lookup_may(cw, i)) {
        uint32_t j;
        if (const cell* r = lookup_in<SELECT>(cw, i, j)) {
            stack::push(r);
            return step_end(c, j, no_infix);
        }
    }
    return call_plain_step(fn, sc, c, i + 1, w, no_infix);
}

} // namespace

const cell* lookup_call(const code& c, uint32_t i, const cell* fn, uint32_t& j) {
    return lookup_call(window_of(c), i, fn, j);
}

const cell* lookup_call(const window& cw, uint32_t i, const cell* fn, uint32_t& j) {
    if (i + 2 >= cw.n) return nullptr;
    return fn->w1 == A_select - 1 ? lookup_in<true>(cw, i, j) : lookup_in<false>(cw, i, j);
}

uint32_t select_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                     bool no_infix) {
    return lookup_step<true>(c, i, w, fn, sc, no_infix);
}

uint32_t pick_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                   bool no_infix) {
    return lookup_step<false>(c, i, w, fn, sc, no_infix);
}

uint32_t put_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                  bool no_infix) {
    const window cw = window_of(c); // read once: nothing before the put allocates
    if (lookup_may(cw, i) && lookup_room()) {
        const cell* s = cw.head + i + 1;
        int32_t x;
        uint32_t k = 0;
        const cell* v = nullptr;
        const cell* o;
        if (s->type() == T_word && (s = peek(s)) && s->type() == T_map) {
            // int_key's key, its value first taken as put's value: only when that is not one
            // do inline operators after the key run (int_run would read the word once for an
            // operator, plain_value then again).
            const cell* kc = cw.head + i + 2;
            if (kc->type() == T_word) kc = peek(kc);
            if (kc && kc->type() == T_integer && (k = i + 3) < cw.n) {
                x = static_cast<int32_t>(kc->w2);
                if (!(v = plain_value(cw.head + k))) {
                    const cell* w2;
                    k = int_run(cw, k, x, w2, o);
                    if (!o && k < cw.n) v = plain_value(cw.head + k);
                }
            }
        }
        if (v && !op_in(cw, k + 1)) {
            // copies: the general put may allocate, which moves the buffers they lie in; what
            // they refer to stays held by the word or the block they came from
            cell key = integer::make_value(x), value = *v;
            if (!hashtable::put_int_key(s->w3, &key, &value)) {
                cell m = *s;
                map::set(&m, &key, &value, false, nullptr);
            }
            stack::push(&value);
            return step_end(c, k + 1, no_infix);
        }
    }
    return call_plain_step(fn, sc, c, i + 1, w, no_infix);
}

namespace {

// The types of value an append takes with no frame: one value, so no unset and no any-block
// (their items or the error are the call's).
constexpr bool appends_one(uint8_t t) {
    return t != T_unset && t != T_block && t != T_paren && t != T_hash && t != T_path &&
           t != T_lit_path && t != T_set_path && t != T_get_path;
}
template <typename Keep> constexpr uint64_t types_where(Keep keep) {
    uint64_t m = 0;
    for (uint32_t t = 0; t < TYPE_IDS_END; t++)
        if (appends_one(uint8_t(t)) && keep(uint8_t(t))) m |= uint64_t(1) << t;
    return m;
}
// Those a get-word reads, a word pushes (plain_value) and a literal stands for, in one mask
// each, so that a value's type is tested once.
constexpr uint64_t GOT_APPENDS = types_where([](uint8_t) { return true; });
constexpr uint64_t WORD_APPENDS = types_where(word_pushes);
constexpr uint64_t LITERAL_APPENDS = types_where(is_inert);

// The frameless append of append_step at [i] of window [cw] (read since the last allocation),
// [s] the block! that the word at [i] + 1 holds and [types] the typeset of append's value
// argument (block_append_types): the block pushed and true, or false (nothing done) when the
// call must run.
ZYL_INLINE bool append_frameless(const window& cw, uint32_t i, const cell* types, const cell* s) {
    // a value that is evaluated further goes to the call at once
    if (i + 2 >= cw.n) return false;
    const cell* v = cw.head + i + 2;
    uint64_t kinds = LITERAL_APPENDS;
    if (v->type() == T_word) {
        v = quick_value(v);
        kinds = WORD_APPENDS;
    } else if (v->type() == T_get_word) {
        v = peek(v);
        kinds = GOT_APPENDS;
    }
    // lookup_room makes sure of lookup_may's room too
    if (!v || v->type() >= TYPE_IDS_END || !(kinds >> v->type() & 1) || op_in(cw, i + 3) ||
        events_on() || !lookup_room() || !typeset_bit(types, v->type()))
        return false;
    cell b = *s;
    if (!block::append_one(&b, v)) return false;
    *es.top++ = b; // lookup_room made sure of the room
    return true;
}

// The typeset of the value argument of append's call spec cell [sc] when its series argument
// takes a block, else null.
const cell* block_append_types(const cell* sc) {
    const auto* args = reinterpret_cast<const cell*>(memory::buffer_of(sc->w2)->data());
    return typeset_bit(args, T_block) ? args + 1 : nullptr;
}

// append_step past its first test: [s] is the block! that the word at [i] + 1 holds.
[[gnu::noinline]] uint32_t append_to_block(const code& c, uint32_t i, const cell* w,
                                           const cell* fn, const cell* sc, bool no_infix,
                                           const cell* s) {
    // read once: nothing before the append allocates
    const cell* types = block_append_types(sc);
    if (types && append_frameless(window_of(c), i, types, s)) return step_end(c, i + 3, no_infix);
    return call_plain_step(fn, sc, c, i + 1, w, no_infix);
}

// block_append_types of the last action that append_branch met, [fn] its series node, noted
// in collection [cycles]: an action's call spec is made once and never changes, and only a
// collection frees its node, which may then come back for an action of another spec.
struct {
    node_id fn = 0;
    uint32_t cycles = 0;
    cell types{};
} noted_append;

} // namespace

uint32_t append_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                     bool no_infix) {
    // a series of another type goes to the call at once
    const cell* s = at(c, i + 1);
    if (s && s->type() == T_word && (s = peek(s)) && s->type() == T_block)
        return append_to_block(c, i, w, fn, sc, no_infix, s);
    return call_plain_step(fn, sc, c, i + 1, w, no_infix);
}

bool append_branch(const cell* first, const cell* end) {
    if (end - first != 3 || first->type() != T_word || first[1].type() != T_word) return false;
    const cell* fn = quick_value(first);
    if (!fn || fn->type() != T_action || fn->w1 != A_append - 1) return false;
    auto& noted = noted_append;
    if (fn->w3 != noted.fn || collector::gc.cycles != noted.cycles) [[unlikely]] {
        const cell* sc = simple_spec(fn);
        const cell* types = sc ? block_append_types(sc) : nullptr;
        if (!types) return false;
        noted = {fn->w3, collector::gc.cycles, *types};
    }
    const cell* s = peek(first + 1);
    return s && s->type() == T_block && append_frameless(window{first, 3}, 0, &noted.types, s);
}

} // namespace zyl::interp::detail
