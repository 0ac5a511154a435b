// eval/interp_path.cpp: path evaluation: a/b/c selects step by step through each value's
// eval-path action, a set-path stores through the last step, and a function met on the way
// is called with the elements after it as its refinements.
//
// general_walk is the general route. o/f (path_expr's front, pair_field) and word paths into
// objects (quick_field) find a field by one rule (field_of), store it by field_store and read
// it by field_read, and hand every case they do not take to general_walk from its start.
// tests/eval_paths.py holds them equal. remove/key of a map's integer key is taken with no
// frame as select's look-up takes it; the frameless select, pick, put and append are
// interp_series_call.cpp's.
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/event.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "eval/actions.h"
#include "eval/interp.h"
#include "eval/interp_lookup.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/hashtable.h"
#include "runtime/platform/native_stack.h"
#include "runtime/words.h"

namespace zyl::interp {

using namespace detail;

namespace {

// The cells a path walk keeps on the stack, from [base] up: the path (whose cell finally
// takes the result), the current value, its parent, the key and the previous element.
struct path_cells {
    cell* path;
    cell* value;
    cell* parent;
    cell* key;
    cell* prev;
};

// Whether the last step of a set-path tells the parent's owner of the change: a path of at
// least three elements whose parent is a block-like value or an object with an on-change
// record.
bool notifies(const cell* parent, uint32_t elements) {
    if (elements < 3 || !parent) return false;
    uint8_t t = parent->type();
    return is_block_like(t) || (t == T_object && parent->w3 != 0);
}

// Whether values of type [t] are held by value: a path step that changes one changes the
// copy it was given, which must then be stored back where the value came from.
bool by_value(uint8_t t) {
    switch (t) {
    case T_pair: case T_point2d: case T_point3d: case T_tuple: case T_triple: case T_time: case T_date:
    case T_money: case T_event: return true;
    default: return false;
    }
}

// After a set-path changed [modified] (a value held by value) at step [k], stores it back
// into the container of step k - 1, and so on up while those are held by value too; the
// head word takes the first. [chain] holds each step's container and key.
void write_back(const path_cells& pc, cell* chain, int32_t k, cell modified, cell* head_word) {
    for (int32_t i = k - 1;; i--) {
        if (i < 0) {
            context::set_value(head_word, &modified);
            return;
        }
        cell* container = &chain[2 * i];
        cell key = chain[2 * i + 1];
        bool held_by_value = by_value(container->type());
        actions::path_step step{pc.path, nullptr, nullptr, i + 1, false, true, false};
        actions::eval_path_typed(container, &key, &modified, step);
        if (!held_by_value) return; // a series or object took the change itself
        modified = *container;
    }
}

// The key element [el] stands for: a get-word's value, a paren's value, else itself.
void make_key(const path_cells& pc, const cell& el) {
    if (el.type() == T_get_word) {
        *pc.key = *context::get_value(&el);
    } else if (el.type() == T_paren) {
        eval_paren(&el);
        if (es.throw_code) return;
        *pc.key = es.top[-1];
        stack::pop(1);
    } else {
        *pc.key = el;
    }
}

// The result [r] (the last pushed cell) takes the place of the path's cells.
uint32_t finish(const path_cells& pc, const cell* r, uint32_t next) {
    if (events_on()) {
        // The exit names the path its enter named: tracers pair the two by it.
        cell path = *pc.path;
        *pc.path = *r;
        es.top = pc.path + 1;
        cell* kept = stack::push(&path);
        trace_at(EV_EXIT, kept, -1, nullptr, pc.path);
        if (!es.throw_code) es.top = pc.path + 1;
        return next;
    }
    *pc.path = *r;
    es.top = pc.path + 1;
    return next;
}

// Calls [fn], met at element [at] of the path, with the elements after it as refinements.
ZYL_INLINE uint32_t call_in_path(const path_cells& pc, const code& c, uint32_t next, const cell& el,
                                 uint32_t at, node_id owner) {
    cell fn = *pc.value;
    cell rest = *pc.path;
    rest.w1 = at + 1;
    cell name = el.type() == T_word ? el : frame_word(es.anon_symbol);
    // With no refinement after it, the call is a plain one (o/m args).
    const cell* refinements = rest.w1 < tail_of(&rest) ? &rest : nullptr;
    call_site site{name, el, refinements, owner, 0, false};
    uint32_t j = call(&fn, c, next, site);
    if (es.throw_code) return j;
    return finish(pc, es.top - 1, j);
}

// The index last found for each field symbol (by its low bits), in whichever object: objects
// made from one prototype hold their fields at the same indexes, so an object new to
// field_cache is first tried there. A guess is checked against the object's word list, where
// (outside the global context) a word appears once whatever its case.
struct field_guess {
    uint32_t symbol; // 0, no symbol's id, until one is remembered
    uint32_t index;
};
constexpr uint32_t FIELD_GUESSES = 1024;
field_guess field_guesses[FIELD_GUESSES];

// The index of field [symbol] of object context [ctx] when field_guesses holds it, else -1.
ZYL_INLINE int32_t guessed_field(node_id ctx, uint32_t symbol) {
    const field_guess& g = field_guesses[symbol & (FIELD_GUESSES - 1)];
    if (g.symbol != symbol || ctx == context::global_node) return -1;
    const series_buffer* b = memory::buffer_of(context::words_of(ctx));
    if (g.index >= b->used_bytes() / sizeof(cell)) return -1;
    const cell& w = reinterpret_cast<const cell*>(b->head)[g.index];
    if (w.w3 != g.index || (w.w2 != symbol && symbol::resolve(w.w2) != symbol::resolve(symbol)))
        return -1;
    return static_cast<int32_t>(g.index);
}

// A function met inside a word path (o/f/r): its cell, the object holding it and the index
// of its element from the path's head.
struct method_at {
    const cell* fn = nullptr;
    const cell* owner = nullptr;
    uint32_t at = 0;
};

// The longest word path the quick walk takes (a/b/c/d).
constexpr uint32_t QUICK_PATH_WORDS = 4;

// The index of field word [f] in object context [ctx], or -1: a field word bound to the
// object itself is left to the general walk. [FILL]: a miss is looked up and remembered; else
// only the cache answers (the o/f front leaves a miss to the longer routes, which fill it).
template <bool FILL> ZYL_INLINE int32_t field_of(node_id ctx, const cell& f) {
    if (f.w1 == ctx) return -1;
    return FILL ? field_index(ctx, f.w2) : cached_field(ctx, f.w2);
}

// Where the path [path] (from its index) leads when it is word/word/..., the first word's
// value an object and each further word a field of the object before it (see field_of), the
// fields before the last objects too: answers the last object's cell and sets [index] to the
// last field; [parent], when given, receives the object before it (null for two words). Null
// for anything else, which the general walk then takes from the start.
// [first], when given, receives the first word's value when it is read on the way; [method],
// when given, a function met before the last word.
ZYL_INLINE const cell* quick_field(const cell* path, uint32_t* index, const cell** parent = nullptr,
                                   const cell** first = nullptr, method_at* method = nullptr) {
    series_buffer* b = memory::buffer_of(path->w2);
    uint32_t head = path->w1;
    uint64_t n = b->used_bytes() / sizeof(cell);
    if (uint64_t(head) + 2 > n) return nullptr;
    const cell* e = reinterpret_cast<const cell*>(b->head) + head;
    if (e[0].type() != T_word) return nullptr;
    const cell* obj = peek(e); // a function's word that is not running: the general walk's error
    if (!obj) return nullptr;
    if (first) *first = obj;
    if (obj->type() != T_object || n - head > QUICK_PATH_WORDS) return nullptr;
    uint32_t count = static_cast<uint32_t>(n - head);
    for (uint32_t k = 1; k < count; k++)
        if (e[k].type() != T_word) return nullptr;
    const cell* before = nullptr;
    for (uint32_t k = 1;; k++) {
        if (obj->type() != T_object) return nullptr;
        node_id ctx = obj->w1;
        int32_t found = field_of<true>(ctx, e[k]);
        if (found < 0) return nullptr;
        if (k + 1 == count) {
            *index = static_cast<uint32_t>(found);
            if (parent) *parent = before;
            return obj;
        }
        before = obj;
        obj = values_of(ctx) + found;
        if (method && is_callable(obj->type())) {
            *method = method_at{obj, before, k};
            return nullptr;
        }
    }
}

// Stores [set] into field [index] of object [obj], which has no change hook, as the
// object's path step would, and pushes it; the field is named by the last word of [path].
void store_field(const cell* path, const cell* obj, uint32_t index, const cell* set) {
    node_id ctx = obj->w1;
    cell v = *set;
    cell field = block::cells_of(path->w2)[tail_of(path) - 1];
    field.w1 = ctx;
    field.w3 = index;
    context::set_word_value(&field, &v, ctx, false);
    stack::push(&v);
}

// Whether a store into a field of [obj] ([parent] the object before it, null for o/f) may go
// without the general walk: neither has a change hook, which a longer path's store would tell.
ZYL_INLINE bool unhooked(const cell* obj, const cell* parent) {
    return obj->w3 == 0 && (!parent || parent->w3 == 0);
}

// The two words of [path] (from its index) when it is o/f: exactly two words; else null.
ZYL_INLINE const cell* pair_words(const cell* path) {
    const series_buffer* b = memory::buffer_of(path->w2);
    const cell* e = reinterpret_cast<const cell*>(b->head) + path->w1;
    if (e + 2 != reinterpret_cast<const cell*>(b->tail)) return nullptr;
    if (e[0].type() != T_word || e[1].type() != T_word) return nullptr;
    return e;
}

// The object and field index that o/f reads or sets with no more than a look-up: quick_field
// of a path of exactly two words, the field found in the cache alone ([FILL]: a miss looked
// up and remembered, as field_of). Null for anything else, which the longer routes then take.
// [first], when given, receives the first word's value when it is read and is no object.
template <bool FILL = false>
ZYL_INLINE const cell* pair_field(const cell* path, uint32_t* index, const cell** first = nullptr) {
    const cell* e = pair_words(path);
    if (!e) return nullptr;
    const cell* obj = peek(e);
    if (!obj || obj->type() != T_object) {
        if (first) *first = obj;
        return nullptr;
    }
    int32_t found = field_of<FILL>(obj->w1, e[1]);
    if (found < 0) return nullptr;
    *index = static_cast<uint32_t>(found);
    return obj;
}

// Whether values of type [t] are pairs or points, whose components a path step names.
ZYL_INLINE bool has_axes(uint8_t t) {
    return t == T_pair || t == T_point2d || t == T_point3d;
}

// pair::axis_of of a word by its symbol, remembered (a symbol is never reused): paths name
// the same few axes again and again.
struct axis_memo {
    uint32_t symbol; // 0, no symbol's id, until one is remembered
    int32_t axis;
};
constexpr uint32_t AXIS_MEMOS = 8;
axis_memo axis_memos[AXIS_MEMOS];

// The component (from 1) of pair or point [v] that key [k] names as its path step finds it (a
// word x, y or z, or an integer), or 0 for none, which that step raises.
ZYL_INLINE int32_t axis_named(const cell* v, const cell* k) {
    int32_t axis = 0;
    if (k->type() == T_integer) {
        axis = integer::get(k);
    } else if (k->type() == T_word) {
        axis_memo& m = axis_memos[k->w2 & (AXIS_MEMOS - 1)];
        if (m.symbol != k->w2) m = axis_memo{k->w2, pair::axis_of(k)};
        axis = m.axis;
    }
    return axis >= 1 && axis <= (v->type() == T_point3d ? 3 : 2) ? axis : 0;
}

// The key that path element [el] gives with nothing evaluated: a word or an integer itself, a
// get-word's value; null for anything else (a paren), which the general walk evaluates.
ZYL_INLINE const cell* plain_key(const cell* el) {
    switch (el->type()) {
    case T_word: case T_integer: return el;
    case T_get_word: return peek(el);
    default: return nullptr;
    }
}

// Where word path [path] (from its index) leads when it names a component of a pair or point
// with nothing evaluated or called: [v] its first word's value (read as peek reads it),
// fields of objects (see field_of) up to the pair or point, then a key that names one of its
// components (plain_key). Answers the pair or point and sets [axis] to the component; null
// for anything else, which the general walk takes from the start.
ZYL_INLINE const cell* axis_at(const cell* path, const cell* v, int32_t* axis) {
    const series_buffer* b = memory::buffer_of(path->w2);
    const cell* e = reinterpret_cast<const cell*>(b->head) + path->w1;
    const cell* end = reinterpret_cast<const cell*>(b->tail);
    if (end - e < 2 || end - e > QUICK_PATH_WORDS) return nullptr;
    for (e++; e + 1 < end; e++) {
        if (v->type() != T_object || e->type() != T_word) return nullptr;
        int32_t found = field_of<true>(v->w1, *e);
        if (found < 0) return nullptr;
        v = values_of(v->w1) + found;
    }
    if (!has_axes(v->type())) return nullptr;
    const cell* k = plain_key(e);
    if (!k || !(*axis = axis_named(v, k))) return nullptr;
    return v;
}

// Component [axis] of pair or point [v], as its path step reads it.
ZYL_INLINE cell component(const cell* v, int32_t axis) {
    if (v->type() == T_pair)
        return integer::make_value(axis == 1 ? pair::get_x(v) : pair::get_y(v));
    return float_::make_value(point::get(v, axis - 1));
}

// A word path read that axis_at takes ([first] its first word's value): the component
// pushed.
[[gnu::noinline]] bool axis_read(const cell* path, const cell* first) {
    int32_t axis;
    const cell* v = axis_at(path, first, &axis);
    if (!v) return false;
    cell r = component(v, axis);
    stack::push(&r);
    return true;
}

// field_value of a path that axis_at takes: the component, in a cell that holds it until the
// next call; else null.
[[gnu::noinline]] const cell* component_value(const cell* path) {
    static cell held;
    const cell* e = block::cells_of(path->w2) + path->w1;
    if (path->w1 >= tail_of(path) || e->type() != T_word) return nullptr;
    const cell* first = peek(e);
    int32_t axis;
    const cell* v = first ? axis_at(path, first, &axis) : nullptr;
    if (!v) return nullptr;
    held = component(v, axis);
    return &held;
}

// The path walk past path_expr's o/f: the quick forms of longer word paths, then
// general_walk.
uint32_t path_walk(const cell* path, const code& c, uint32_t next, bool get, const cell* set);
// The path walk from its first element, every step through the values' eval-path actions.
uint32_t general_walk(const cell* path, const code& c, uint32_t next, bool get, const cell* set);

// o/f: value, the object [obj] (f its field [index]) having a change hook: the general walk's
// one step, with the path and the object held in the stack as that walk holds them while the
// hook runs, and its result. With [stored], the value is in the field already, over the old
// value [stored].
[[gnu::noinline]] uint32_t hooked_store(const cell* path, const cell* obj, uint32_t index,
                                        uint32_t next, const cell* set,
                                        const cell* stored = nullptr) {
    path_cells pc{};
    pc.path = stack::push(path);
    cell o = *obj;
    stack::push(&o);
    cell v = *set;
    cell field = block::cells_of(pc.path->w2)[pc.path->w1 + 1];
    field.w1 = o.w1;
    field.w3 = index;
    cell old = stored ? *stored : *context::value_at(o.w1, index);
    cell now = stored ? v : *context::set_word_value(&field, &v, o.w1, false);
    stack::push(&old); // the old value stays rooted while the hook runs
    object::fire_on_change(&o, &field, &old, &now);
    if (es.throw_code) return next; // a change hook threw: the stack is cut back already
    return finish(pc, &v, next);
}

// path: value once quick_field or pair_field found field [index] of [obj] ([parent] as
// unhooked takes it): stored as the object's path step would store it, unless a change hook
// must see it.
[[gnu::noinline]] uint32_t field_store(const cell* path, const cell* obj, const cell* parent,
                                       uint32_t index, const code& c, uint32_t next,
                                       const cell* set) {
    if (!unhooked(obj, parent)) {
        if (parent || !pair_words(path)) return general_walk(path, c, next, false, set);
        return hooked_store(path, obj, index, next, set);
    }
    store_field(path, obj, index, set);
    return next;
}

// A word path whose last word (at [last]) names field [v] of object [obj], a function met
// there: a method without refinements (o/m args), called as a plain call; [v] holding
// anything else (unset, an op!) goes to the general walk.
[[gnu::noinline]] uint32_t method_call(const cell* path, uint32_t last, const cell* obj,
                                       const cell* v, const code& c, uint32_t next) {
    if (!is_callable(v->type())) return general_walk(path, c, next, false, nullptr);
    const cell* at_name = block::cells_of(path->w2) + last;
    if (const cell* sc = simple_spec(v)) { // the route call takes, chosen here
        native_stack::check();
        // The call copies the function and its name before anything may move them; the
        // path's step takes the operators after it.
        if (v->type() == T_function) return func_call_step(v, sc, c, next, at_name, true);
        return call_plain(v, sc, c, next, at_name, at_name);
    }
    cell fn = *v;
    cell name = *at_name;
    call_site site{name, name, nullptr, obj->w1, 0, false};
    return call(&fn, c, next, site);
}

// The read of field [index] of [obj] that quick_field or pair_field found, named by the word
// at [last] of [path]: its value pushed when it pushes as it is, else method_call.
ZYL_INLINE uint32_t field_read(const cell* path, uint32_t last, const cell* obj, uint32_t index,
                               const code& c, uint32_t next) {
    const cell* v = values_of(obj->w1) + index;
    if (word_pushes(v->type())) {
        stack::push(v);
        return next;
    }
    return method_call(path, last, obj, v, c, next);
}

// A word holding a native or function, the rest of [path] its refinements (try/all), [fn] the
// word's value: the general walk's first steps with the value read already.
[[gnu::noinline]] uint32_t word_call(const cell* path, const cell* fn, const code& c,
                                     uint32_t next) {
    path_cells pc{};
    pc.path = stack::push(path);
    pc.value = stack::push(fn);
    cell word = block::cells_of(pc.path->w2)[pc.path->w1];
    return call_in_path(pc, c, next, word, pc.path->w1, 0);
}

// Whether a word path whose first word holds [v] is a call that path_walk makes at once: a
// native, action, function or routine (remove/key of a map aside, which may need no call).
ZYL_INLINE bool refined_callee(const cell* v) {
    switch (v->type()) {
    case T_native: case T_function: case T_routine: return true;
    case T_action: return v->w1 != A_remove - 1;
    default: return false;
    }
}

} // namespace

namespace detail {

field_hit field_cache[FIELD_CACHE];

// field_index of a pair that field_cache does not hold: guessed or looked up, and remembered.
[[gnu::noinline]] int32_t field_missed(node_id ctx, uint32_t symbol) {
    int32_t found = guessed_field(ctx, symbol);
    if (found < 0) found = context::find_word(ctx, symbol, true);
    if (found < 0) return found;
    field_cache[(ctx * 0x9E3779B1u ^ symbol) & (FIELD_CACHE - 1)] =
        field_hit{ctx, symbol, static_cast<uint32_t>(found)};
    field_guesses[symbol & (FIELD_GUESSES - 1)] = field_guess{symbol, static_cast<uint32_t>(found)};
    return found;
}

void forget_fields() {
    std::memset(field_cache, 0, sizeof field_cache);
    forget_refinements();
}

const cell* read_field(const cell* path) {
    uint32_t index;
    const cell* obj = events_on() ? nullptr : pair_field<true>(path, &index);
    if (!obj) return nullptr;
    const cell* v = values_of(obj->w1) + index;
    return word_pushes(v->type()) ? v : nullptr;
}

const cell* field_value(const cell* path) {
    uint32_t index;
    const cell* obj = pair_field(path, &index);
    if (!obj) return component_value(path);
    const cell* v = values_of(obj->w1) + index;
    return word_pushes(v->type()) ? v : nullptr;
}

namespace {

// The o/f whose field a set-path stores: its words, the object and the field index; no words
// for a set-path of another kind.
struct pair_target {
    const cell* e;
    const cell* obj;
    uint32_t index;
};

// field_value of an operand path [p] of the set-path [t]: a path naming t's object by the
// same word reads it without reading the word again, t's field without a look-up.
ZYL_INLINE const cell* operand_field(const cell* p, const pair_target& t) {
    const cell* f = t.e ? pair_words(p) : nullptr;
    if (!f || f[0].w1 != t.e[0].w1 || f[0].w3 != t.e[0].w3) return field_value(p);
    int32_t found;
    if (f[1].w1 == t.e[1].w1 && f[1].w2 == t.e[1].w2) {
        found = static_cast<int32_t>(t.index);
    } else if ((found = field_of<false>(t.obj->w1, f[1])) < 0) {
        return nullptr;
    }
    const cell* v = values_of(t.obj->w1) + found;
    return word_pushes(v->type()) ? v : nullptr;
}

// Whether a set-path step may go with no frame: events off, and the frame and its cells that
// the general step takes would fit (else that step raises the overflow).
ZYL_INLINE bool frameless_room() {
    return !events_on() && es.ftop != es.fend && es.top + 2 < es.end;
}

// The value of the set-path step at [i] of [c] (of target [t]) that set_field_at takes, [a]
// its first cell: an operand path in the block when [operand], else a plain value (which may
// be a path held by a word). Put in [value], answering the position after it; 0 when the
// general step must take it.
ZYL_INLINE uint32_t frameless_value(const code& c, uint32_t i, const cell* a, bool operand,
                                    const pair_target& t, cell& value) {
    if (operand && !(a = operand_field(a, t))) return 0;
    value = *a;
    uint32_t j = i + 2;
    const cell* w;
    if (value.type() == T_integer) {
        auto x = static_cast<int32_t>(value.w2);
        for (;;) {
            const cell* op;
            j = int_run(c, j, x, w, op);
            if (!op) break;
            // an operand int_run leaves, an o/f field's or a component's integer
            const cell* b = at(c, j + 1);
            if (!b || b->type() != T_path || op::source_type(op) != T_action) return 0;
            b = operand_field(b, t);
            int32_t r;
            if (!b || b->type() != T_integer || int_arith(op, x, static_cast<int32_t>(b->w2), r))
                return 0;
            x = r;
            j += 2;
        }
        // an operator's answer is a new cell, as the action makes it
        if (j != i + 2) value = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
    } else if (op_at(c, j, w)) {
        return 0;
    }
    return j;
}

// set_field_at of a set-path [v] of two elements that sets a component of a word's pair or
// point (p/x: value, p/:axis: value; see axis_at): the component set as the value's path step
// sets it on a copy, the copy stored into the word as the general step stores it, unless the
// word's object has a change hook.
[[gnu::noinline]] uint32_t axis_set_at(const code& c, uint32_t i, const cell* v,
                                       const cell* a, bool operand) {
    if (!frameless_room() || tail_of(v) != v->w1 + 2) return 0;
    const cell* head = block::cells_of(v->w2) + v->w1;
    const cell* p = head->type() == T_word ? peek(head) : nullptr;
    int32_t axis;
    if (!p || !has_axes(p->type()) || !(p = axis_at(v, p, &axis))) return 0;
    cell value;
    uint32_t j = frameless_value(c, i, a, operand, pair_target{nullptr, nullptr, 0}, value);
    if (!j) return 0;
    cell changed = *p; // nothing since the look-up allocated
    if (changed.type() == T_pair) {
        if (value.type() != T_integer) return 0; // the pair's type error
        (axis == 1 ? changed.w2 : changed.w3) = value.w2;
    } else {
        if (!is_number(value.type())) return 0;
        double d = value.type() == T_integer ? double(integer::get(&value)) : float_::get(&value);
        point::set(&changed, axis - 1, static_cast<float>(d));
    }
    cell word = *head;
    cell* slot = context::store_slot(&word, word.w1);
    if (!slot) return 0;
    *slot = changed;
    stack::push(&value);
    return j;
}

// set_field_at of o/f: value whose object [t] has a change hook, which runs in the general
// step's frame: that step's set-path frame and cells, its value read by frameless_value
// instead of evaluated, then the store path_expr makes of it (nothing since the look-up
// allocated: [t] holds until then).
[[gnu::noinline]] uint32_t hooked_set_at(const code& c, uint32_t i, const cell* v,
                                         const cell* a, bool operand, const pair_target& t) {
    if (!frameless_room()) return 0;
    cell value;
    uint32_t j = frameless_value(c, i, a, operand, t, value);
    if (!j) return 0;
    cell sp = *v;
    root_guard keep_path(&sp);
    // The store, which raises nothing and reads no frame, then the hook's guard: when it does
    // all the hook's work, the step's frame and its four cells below the hook's call (the
    // value, then hooked_store's path, object and old value) would have changed nothing more.
    cell o = *t.obj;
    cell field = t.e[1];
    field.w1 = o.w1;
    field.w3 = t.index;
    cell old = *context::value_at(o.w1, t.index);
    context::set_word_value(&field, &value, o.w1, false);
    if (object::change_hook_answers(&o, &field, &old, &value, 4)) {
        stack::push(&value);
        return j;
    }
    stack::mark(&words.set_path, frame_bits(MARK_INTERP_NATIVE));
    stack::push(&value);
    hooked_store(&sp, &o, t.index, j, stack::arg(0), &old);
    if (es.throw_code) return j;
    stack::keep(); // the stored value, not the path's answer, is the result
    stack::unwind();
    return j;
}

} // namespace

uint32_t set_field_at(const code& c, uint32_t i, const cell* v) {
    // The value first: one that needs a call declines before the field is looked up, which
    // the general step does again.
    const cell* a = at(c, i + 1);
    if (!a) return 0;
    bool operand = a->type() == T_path;
    if (!operand && !(a = plain_value(a))) return 0;
    pair_target t;
    // filled: the set-paths of a newly made object each name a field not looked up yet
    const cell* obj = t.obj = pair_field<true>(v, &t.index);
    if (!obj) return axis_set_at(c, i, v, a, operand);
    t.e = block::cells_of(v->w2) + v->w1;
    if (!unhooked(obj, nullptr)) return hooked_set_at(c, i, v, a, operand, t);
    if (!frameless_room()) return 0;
    uint32_t index = t.index;
    cell value;
    uint32_t j = frameless_value(c, i, a, operand, t, value);
    if (!j) return 0;
    cell field = t.e[1];
    field.w1 = obj->w1;
    field.w3 = index;
    cell* slot = context::field_store_slot(&field, obj->w1);
    if (!slot) return 0;
    *slot = value;
    stack::push(&value);
    return j;
}

uint32_t path_expr(const cell* path, const code& c, uint32_t next, bool get, const cell* set) {
    // Only tail calls here, so that the common reads need no frame of their own.
    uint32_t index;
    const cell* obj;
    if (get || events_on() || !(obj = pair_field(path, &index))) [[unlikely]]
        return path_walk(path, c, next, get, set);
    if (set) return field_store(path, obj, nullptr, index, c, next, set);
    return field_read(path, path->w1 + 1, obj, index, c, next);
}

uint32_t path_read(const cell* path, const code& c, uint32_t next) {
    if (!events_on()) {
        uint32_t index;
        const cell* first = nullptr;
        if (const cell* obj = pair_field<true>(path, &index, &first))
            return field_read(path, path->w1 + 1, obj, index, c, next); // a call copies first
        // f/r of a callable, as path_walk would call it
        if (first && refined_callee(first)) return word_call(path, first, c, next);
    }
    cell p = *path;
    return path_walk(&p, c, next, false, nullptr);
}

} // namespace detail

namespace {

// remove/key (the path [path] before [next] of [c]) of a word's map! at an integer key, as
// select's look-up takes it: the pair leaves the map's view with no frame (nothing there fails,
// calls or allocates), and the map is pushed as the action answers it. Answers the position
// after the key, or 0 when the call must run.
uint32_t map_remove_key(const cell* path, const code& c, uint32_t next) {
    const window cw = window_of(c); // nothing here allocates
    if (tail_of(path) != path->w1 + 2 || !lookup_may(cw, next - 1) || !lookup_room()) return 0;
    const cell& ref = block::cells_of(path->w2)[path->w1 + 1];
    if (ref.type() != T_word || symbol::resolve(ref.w2) != symbol::resolve(zyl::words::sym.key))
        return 0;
    const cell* s = cw.head + next;
    int32_t x;
    uint32_t j;
    if (s->type() != T_word || !(s = peek(s)) || s->type() != T_map || !(j = int_key(cw, next + 1, x)))
        return 0;
    cell m = *s, key = integer::make_value(x);
    if (cell* stored = hashtable::find_int_key(m.w3, &key)) hashtable::remove_entry(m.w3, stored);
    stack::push(&m);
    return j;
}

[[gnu::noinline]] uint32_t path_walk(const cell* path, const code& c, uint32_t next, bool get,
                                     const cell* set) {
    if (!get && !events_on()) {
        uint32_t index;
        method_at method;
        if (set) {
            const cell* parent;
            if (const cell* obj = quick_field(path, &index, &parent))
                return field_store(path, obj, parent, index, c, next, set);
        } else if (const cell* first = nullptr,
                   *obj = quick_field(path, &index, nullptr, &first, &method);
                   obj) {
            return field_read(path, tail_of(path) - 1, obj, index, c, next);
        } else if (first && is_callable(first->type())) {
            if (first->type() == T_action && first->w1 == A_remove - 1)
                if (uint32_t j = map_remove_key(path, c, next)) return j;
            return word_call(path, first, c, next);
        } else if (first && first->type() == T_event && tail_of(path) == path->w1 + 2) {
            // word/field of an event: its field read as the general walk's step makes it; a
            // word naming no field goes on to that walk's error. Copies, as the lookup and the
            // read may allocate.
            cell ev = *first, el = block::cells_of(path->w2)[path->w1 + 1];
            int32_t f = el.type() == T_word ? zyl::event::field_index(&el) : -1;
            if (f > 0) {
                cell v;
                zyl::event::get_field(&ev, f, &v);
                stack::push(&v);
                return next;
            }
        } else if (method.fn) {
            // The cells the general walk holds when it meets the function, filled alike.
            path_cells pc{};
            pc.path = stack::push(path);
            pc.value = stack::push(method.fn);
            pc.parent = stack::push(method.owner);
            uint32_t at = pc.path->w1 + method.at;
            cell el = block::cells_of(pc.path->w2)[at];
            pc.key = stack::push(&el);
            pc.prev = stack::push(&el);
            stack::push(method.owner);
            return call_in_path(pc, c, next, el, at, method.owner->w1);
        } else if (first && (has_axes(first->type()) || first->type() == T_object)) {
            if (axis_read(path, first)) return next;
        }
    }
    return general_walk(path, c, next, get, set);
}

[[gnu::noinline]] uint32_t general_walk(const cell* path, const code& c, uint32_t next, bool get,
                                        const cell* set) {
    path_cells pc{};
    pc.path = stack::push(path); // keeps the path alive and gives the steps a stable cell
    uint32_t head = pc.path->w1;
    uint32_t n = tail_of(pc.path);
    if (head >= n) error::raise(error::cat_script, error::script_empty_path);
    if (events_on()) {
        trace_at(EV_ENTER, pc.path, head, nullptr, nullptr);
        if (es.throw_code) return next;
    }
    cell first = block::cells_of(pc.path->w2)[head];
    if (first.type() != T_word) error::raise(error::cat_script, error::script_word_first, pc.path);
    if (events_on()) {
        trace_at(EV_FETCH, pc.path, head, nullptr, &first);
        if (es.throw_code) return next;
    }
    const cell* slot = context::get_value(&first);
    if (slot->type() == T_unset)
        error::raise(error::cat_script, error::script_unset_path, pc.path, &first);
    pc.value = stack::push(slot);
    if (is_callable(pc.value->type())) {
        if (set) error::raise(error::cat_script, error::script_invalid_path_set);
        if (get) error::raise(error::cat_script, error::script_invalid_path_get);
        return call_in_path(pc, c, next, first, head, 0);
    }
    pc.parent = stack::push(&none_value);
    pc.key = stack::push_slot();
    pc.prev = stack::push(&first);
    cell* old = stack::push_slot();
    uint32_t elements = n - head;
    // A set-path keeps each step's container and key for write_back.
    cell* chain = nullptr;
    if (set) {
        chain = es.top;
        for (uint32_t i = 0; i < 2 * elements; i++) stack::push_slot();
    }
    for (uint32_t e = head + 1; e < n; e++) {
        cell el = block::cells_of(pc.path->w2)[e];
        if (events_on()) {
            trace_at(EV_FETCH, pc.path, e, nullptr, &el);
            if (es.throw_code) return next;
        }
        make_key(pc, el);
        if (es.throw_code) return next;
        if (pc.key->type() == T_unset)
            error::raise(error::cat_script, error::script_invalid_path, pc.path, &el);
        bool last = e + 1 == n;
        const cell* parent = e == head + 1 ? nullptr : pc.parent;
        actions::path_step step{pc.path,
                                parent,
                                pc.prev,
                                static_cast<int32_t>(e - head),
                                false,
                                last,
                                set && last && notifies(parent, elements)};
        *old = *pc.value;
        int32_t k = static_cast<int32_t>(e - head - 1);
        if (chain) {
            chain[2 * k] = *pc.value;
            chain[2 * k + 1] = *pc.key;
        }
        cell* r = actions::eval_path_typed(pc.value, pc.key, set && last ? set : nullptr, step);
        if (es.throw_code) return next; // a change hook threw: the stack is cut back already
        if (set && last && by_value(chain[2 * k].type())) {
            cell result = *r;
            write_back(pc, chain, k, *pc.value, &first);
            *pc.value = result;
            break;
        }
        *pc.value = *r;
        *pc.parent = *old;
        *pc.prev = el;
        if (!get && !set && is_callable(pc.value->type())) {
            node_id owner = pc.parent->type() == T_object ? pc.parent->w1 : 0;
            return call_in_path(pc, c, next, el, e, owner);
        }
    }
    return finish(pc, pc.value, next);
}

} // namespace

uint32_t eval_path_at(const cell* path, const cell* block, uint32_t next, uint32_t tail, bool push,
                      bool get, const cell* set) {
    code c = make_code(block, tail);
    root_guard keep_block(&c.block);
    cell p = *path;
    uint32_t j = path_expr(&p, c, next, get, set);
    if (es.throw_code) return j;
    if (!push) stack::set_last_keep(es.top - 1);
    return j;
}

const cell* eval_path(const cell* pos, const cell* tail, const cell* block, bool push, bool get,
                      const cell* set) {
    cell b = *block;
    const cell* head = block::cells_of(b.w2);
    cell p = *pos;
    uint32_t j = eval_path_at(&p, &b, static_cast<uint32_t>(pos - head) + 1,
                              static_cast<uint32_t>(tail - head), push, get, set);
    return block::cells_of(b.w2) + j;
}

} // namespace zyl::interp
