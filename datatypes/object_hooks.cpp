// datatypes/object_hooks.cpp: object! change hooks: the on-set record, attaching hooks to an
// object, and the calls of on-change* and on-deep-change*. Layouts are in datatypes/object.h.
#include <algorithm>

#include "datatypes/core.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval/interp.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/ownership.h"
#include "runtime/words.h"

namespace zyl::object {

// {== Internal functions

namespace {

inline cell* record_cell(node_id record, uint32_t which) {
    return reinterpret_cast<cell*>(memory::buffer_of(record)->head) + which;
}

inline uint32_t hook_index(node_id record, uint32_t which) {
    return record_cell(record, which)->w2 >> 16;
}

inline cell record_value(uint32_t index, uint32_t count, node_id spec) {
    return cell{T_pair, 0, (index << 16) | (count & 0xFFFF), spec};
}

inline bool is_callable(uint8_t t) { return t == T_function || t == T_routine; }

// Local slots of the function [fn]: 1 for /local and one per word after it, 0 without /local.
uint32_t local_count(const cell* fn) {
    int32_t n = function::count_args(fn->w2, 0, false);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// The cells of function [fn]'s spec, from its head: no local count is more.
uint32_t spec_cells(const cell& fn) {
    return memory::buffer_of(fn.w2)->used_bytes() / sizeof(cell);
}

// The local count of hook [which] for its current function [fn]. Counted at every call: a
// spec node cached from an earlier function may have died and been reused by another spec,
// and a spec block that `spec-of` handed out may have been changed in place.
uint32_t refresh_count(node_id record, uint32_t which, const cell* fn) {
    uint32_t count = local_count(fn);
    cell* c = record_cell(record, which);
    *c = record_value(c->w2 >> 16, count, fn->w2);
    return count;
}

// The index of the hook field named by word cell [name] in [ctx], or NO_HOOK. An index that
// does not fit the record's 16 bits cannot be recorded, and counts as no hook.
uint32_t hook_field(node_id ctx, const cell& name) {
    if (!detail::known_q(name.w2)) return NO_HOOK;
    int32_t i = context::find_word(ctx, name.w2, true);
    return i < 0 || static_cast<uint32_t>(i) >= NO_HOOK ? NO_HOOK : static_cast<uint32_t>(i);
}

// hook_field, first trying index [hint] (a record's index, perhaps NO_HOOK): an object
// context holds one word of each name, any case, so a word of that name at [hint] is the one
// a look-up would find. Objects made from a prototype keep its words where they were.
uint32_t hook_field_at(node_id ctx, const cell& name, uint32_t hint) {
    if (hint >= context::word_count(ctx)) return hook_field(ctx, name);
    uint32_t at = context::word_at(ctx, hint)->w2;
    // the same symbol, as mostly, is the same name
    if ((at == name.w2 && at != 0) ||
        (detail::known_q(name.w2) && symbol::resolve(at) == symbol::resolve(name.w2)))
        return hint;
    return hook_field(ctx, name);
}

// Raises bad-field-set unless the hook field [index] of [ctx] holds a function or routine;
// answers its spec node (0 for no hook).
node_id checked_hook_spec(node_id ctx, uint32_t index) {
    if (index == NO_HOOK) return 0;
    const cell* v = context::value_at(ctx, index);
    if (!is_callable(v->type())) {
        cell w = *context::word_at(ctx, index);
        w.header = T_word;
        cell type = datatype::make_value(v->type());
        error::raise(error::cat_script, error::script_bad_field_set, &w, &type);
    }
    return v->w2;
}

// The local count of the hook at [index] of [ctx] (checked_hook_spec found it), 0 for none.
uint32_t hook_count(node_id ctx, uint32_t index) {
    return index == NO_HOOK ? 0 : local_count(context::value_at(ctx, index));
}

// Whether record cell [which] of [record] names the hook at [index] whose spec is [spec].
bool same_hook(node_id record, uint32_t which, uint32_t index, node_id spec) {
    const cell* c = record_cell(record, which);
    return c->w2 >> 16 == index && c->w3 == spec;
}

// Asks the guard of hook function [fn] with the [n] arguments [args], as run_hook does before
// the call: 1 when the guard did all the hook's work, else 0 or -1 (see interp::hook_guard),
// having changed nothing. The hook is pushed first, and stays pushed (at [saved], the top
// before it) for the call that follows unless the guard answered. [below]: cells a caller's
// step would have pushed first, which the room the guard asks for counts too. Inlined in its
// two callers: their arguments are copied once, and a firing the guard answers makes no call.
ZYL_INLINE int ask_guard(const cell& fn, const cell* args, uint32_t n, cell* saved,
                         uint32_t below = 0) {
    stack::push(&fn); // keeps the hook alive while it runs, whatever it assigns
    uint32_t slots = context::word_count(fn.w1);
    cell* c = es.top;
    // A guard that does all the work answers on the arguments, before the locals are counted
    // and the call's frame is marked: the call would have done nothing more. The locals are
    // no more than the spec's cells, and the guard is given room as for that many. It reads
    // no local, so none is filled in yet: its own cells lie above the arguments.
    uint32_t most = std::max(n + spec_cells(fn), slots) + below;
    if (es.end - c <= static_cast<ptrdiff_t>(most)) return -1;
    for (uint32_t i = 0; i < n; i++) c[i] = args[i];
    es.top = c + n;
    int answer = interp::hook_guard(&fn, c, n, most - n);
    es.top = answer == 1 ? saved : c;
    return answer;
}

// Set when change_hook_answers has asked the guard, which left the work to the hook: the call
// that follows does not ask again (the body's own walk still does, unless the guard's flag
// says it was asked). Any other call that finds it set only gives up its early ask.
bool guard_declined = false;

// Calls hook function [fn] of the object of context [ctx] in a frame named by [name], with
// the [n] arguments [args] and the local slots of hook [which] of on-set record [record]
// (the /local refinement and its words, counted when the call is made). Slots the spec has
// beyond those are filled with none, so that no stale cell is read. The stack top is
// restored, unless a non-local exit has already cut the stacks back.
void run_hook(const cell& fn, node_id ctx, const cell& name, const cell* args, uint32_t n,
              node_id record, uint32_t which) {
    cell* saved = es.top;
    if (guard_declined) {
        guard_declined = false;
        stack::push(&fn); // as ask_guard leaves it
    } else if (ask_guard(fn, args, n, saved) == 1) {
        return;
    }
    cell* c = es.top;
    uint32_t slots = context::word_count(fn.w1);
    uint32_t count = refresh_count(record, which, &fn);
    stack::mark_func_context(&name, fn.w1);
    // The locals as an unused /local refinement pushes them (false, then none), then none up
    // to the context's last slot.
    uint32_t end = std::max(n + count, slots);
    if (es.end - c > static_cast<ptrdiff_t>(end)) {
        // room for all, as the pushes one by one would find it: filled with one test
        const cell none = none_value;
        for (uint32_t i = 0; i < n; i++) c[i] = args[i];
        for (uint32_t i = n; i < end; i++) c[i] = none;
        if (count > 0) c[n] = false_value;
        es.top = c + end;
    } else {
        for (uint32_t i = 0; i < n; i++) stack::push(&args[i]);
        if (count > 0) stack::push(&false_value);
        for (uint32_t i = n + (count > 0); i < end; i++) stack::push(&none_value);
    }
    interp::exec_function(&fn, ctx, &name);
    if (es.throw_code != THROW_NONE) return;
    stack::unwind_func();
    es.top = saved;
}

// The value of the on-change* field of [o] (an object), or null when it has none.
const cell* change_hook(const cell& o) {
    if (o.w3 == 0) return nullptr;
    uint32_t index = hook_index(o.w3, ON_CHANGE);
    if (index == NO_HOOK || index >= context::word_count(o.w1)) return nullptr;
    return context::value_at(o.w1, index);
}

// The call point of context assignments (set-words, set, ...).
void on_assignment(const cell* owner, const cell* word, const cell* old, cell* slot) {
    fire_on_change(owner, word, old, slot);
}

} // namespace

namespace detail {

void install_change_hook() { context::fire_on_change = &on_assignment; }

bool known_q(uint32_t symbol) {
    return symbol != 0 && symbol::table.entries != 0 && symbol <= symbol::count();
}

bool is_hook_word(const cell* w) {
    const cell& a = words::loaded.on_change_s;
    const cell& b = words::loaded.on_deep_change_s;
    if (!known_q(a.w2) || !known_q(b.w2)) return false;
    uint32_t s = symbol::resolve(w->w2);
    return s == symbol::resolve(a.w2) || s == symbol::resolve(b.w2);
}

} // namespace detail

// }==
// {== The on-set record

node_id make_hook_pair(node_id spec1, node_id spec2, uint32_t index1, uint32_t count1,
                       uint32_t index2, uint32_t count2) {
    node_id record = series::alloc_cells(2);
    series_buffer* b = memory::buffer_of(record);
    auto* c = reinterpret_cast<cell*>(b->head);
    c[ON_CHANGE] = record_value(index1, count1, spec1);
    c[ON_DEEP_CHANGE] = record_value(index2, count2, spec2);
    b->tail = b->head + 2 * sizeof(cell);
    return record;
}

node_id make_hooks(node_id ctx, node_id hint) {
    uint32_t h1 = hint ? hook_index(hint, ON_CHANGE) : NO_HOOK;
    uint32_t h2 = hint ? hook_index(hint, ON_DEEP_CHANGE) : NO_HOOK;
    uint32_t i1 = hook_field_at(ctx, words::loaded.on_change_s, h1);
    uint32_t i2 = hook_field_at(ctx, words::loaded.on_deep_change_s, h2);
    if (i1 == NO_HOOK && i2 == NO_HOOK) return 0;
    node_id s1 = checked_hook_spec(ctx, i1);
    node_id s2 = checked_hook_spec(ctx, i2);
    // An object made from a prototype whose hooks it keeps (same places, same specs) shares
    // the prototype's record: it would hold the same. Only a call counts the locals again.
    if (hint && same_hook(hint, ON_CHANGE, i1, s1) && same_hook(hint, ON_DEEP_CHANGE, i2, s2))
        return hint;
    return make_hook_pair(s1, s2, i1, hook_count(ctx, i1), i2, hook_count(ctx, i2));
}

void init_hooks(uint32_t index1, uint32_t count1, uint32_t index2, uint32_t count2) {
    node_id ctx = stack::top()->w1;
    auto spec_at = [ctx](uint32_t i) {
        if (i == NO_HOOK) return node_id{0};
        const cell* v = context::value_at(ctx, i);
        return is_callable(v->type()) ? v->w2 : node_id{0};
    };
    node_id record =
        make_hook_pair(spec_at(index1), spec_at(index2), index1, count1, index2, count2);
    cell* obj = stack::top(); // the stack never moves
    obj->w3 = record;
    store_owner(obj);
    if (has_on_deep_change_q(obj)) owner::set_owned(obj, obj, &none_value);
}

void attach_hooks(cell* obj) {
    obj->w3 = make_hooks(obj->w1, obj->w3);
    store_owner(obj);
    if (has_on_deep_change_q(obj)) owner::set_owned(obj, obj, &none_value);
}

bool has_on_deep_change_q(const cell* obj) {
    return obj->w3 != 0 && record_cell(obj->w3, ON_DEEP_CHANGE)->w2 < HOOK_MISSING;
}

// }==
// {== Firing

bool change_hook_answers(const cell* owner, const cell* word, const cell* old,
                         const cell* new_value, uint32_t below) {
    // the step's frame, then the call's and the guard's (hook_guard's test, one frame up)
    if (es.ftop + 3 >= es.fend) return false;
    cell o = *owner;
    const cell* hook = change_hook(o);
    if (!hook || hook->type() != T_function || !(hook->header & FUNC_LIBRARY) || word->w1 != o.w1)
        return false;
    cell fn = *hook;
    cell args[3] = {*word, *old, *new_value};
    cell* saved = es.top;
    if (ask_guard(fn, args, 3, saved, below) == 1) return true;
    es.top = saved;
    guard_declined = true;
    return false;
}

void fire_on_change(const cell* owner, const cell* word, const cell* old, const cell* new_value) {
    cell args[3] = {*word, *old, *new_value};
    cell o = *owner;
    const cell* hook = change_hook(o);
    if (!hook) return;
    cell fn = *hook;
    if (fn.type() != T_function)
        error::raise(error::cat_script, error::script_invalid_obj_evt, &fn);
    if (args[0].w1 != o.w1) context::bind_word(o.w1, &args[0]);
    run_hook(fn, o.w1, words::loaded.on_change_s, args, 3, o.w3, ON_CHANGE);
}

void fire_on_change_top(const cell* obj, const cell* word) {
    if (!is_object_type(obj->type()) || obj->w3 == 0) return;
    cell old = *stack::top();
    cell now = *(stack::top() - 1);
    fire_on_change(obj, word, &old, &now);
}

void fire_on_change_word(const cell* holder, const cell* word) {
    cell obj = *word::get_value(holder);
    fire_on_change_top(&obj, word);
}

void fire_on_change_owner(node_id ctx, const cell* word) {
    cell obj = *context::owner_of(ctx);
    fire_on_change_top(&obj, word);
}

void fire_on_deep_change(const cell* owner, const cell* word, const cell* target,
                         const cell* action, const cell* new_value, int32_t index, int32_t part) {
    cell o = *owner;
    if (!is_object_type(o.type()) || o.w3 == 0)
        error::raise(error::cat_script, error::script_invalid_obj_evt, &o);
    cell args[7] = {o,
                    *word,
                    *target,
                    *action,
                    new_value ? *new_value : none_value,
                    integer::make_value(index),
                    integer::make_value(part)};
    uint32_t slot = hook_index(o.w3, ON_DEEP_CHANGE);
    if (slot == NO_HOOK || slot >= context::word_count(o.w1)) return;
    cell fn = *context::value_at(o.w1, slot);
    if (fn.type() != T_function) return;
    run_hook(fn, o.w1, words::loaded.on_deep_change_s, args, 7, o.w3, ON_DEEP_CHANGE);
}

// }==

} // namespace zyl::object
