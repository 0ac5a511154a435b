// eval/interp.cpp: the evaluation loop: the walk of a block, expressions, words, parens and
// infix operators; the interpreter's state, the roots it keeps, and the public entries.
//
// This is the general route. Every other unit of the evaluator holds forms that stand beside
// a step of it and must give its results exactly: set-words and set-paths (interp_set.cpp),
// conditionals, case, exits and loop passes (interp_form.cpp), path steps (interp_path.cpp),
// plain calls (interp_call_plain.cpp), pure calls (interp_pure.cpp) and number functions
// (interp_number_call.cpp). The number runs here (int_ops, num_ops, the inline operators of
// infix_at) keep the operator actions' results; tests/eval_paths.py holds them all equal.
#include "eval/interp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/float.h"
#include "datatypes/native.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval/control_internal.h"
#include "eval/fast_paths.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"

namespace zyl::interp {

state is;

namespace detail {
words_t words;
cell roots[ROOT_CAPACITY];
cell* root_top = roots;
} // namespace detail

using namespace detail;

namespace {

cell tracer_cell;
cell position_cell;

void mark_roots() {
    collector::mark_values(&tracer_cell, &tracer_cell + 1);
    collector::mark_values(&position_cell, &position_cell + 1);
    collector::mark_values(roots, root_top);
}

} // namespace

// {== State

void init() {
    tracer_cell = none_value;
    position_cell = unset_value;
    is = state{};
    update_events();
    is.event_mask = ALL_EVENTS;
    is.tracer = &tracer_cell;
    is.position = &position_cell;
    root_top = roots;
    collector::remove_mark_hook(&mark_roots);
    collector::add_mark_hook(&mark_roots);
    forget_fields();
    collector::remove_mark_hook(&forget_fields);
    collector::add_mark_hook(&forget_fields);
    static const char* const event_names[EVENT_COUNT] = {
        "init",  "end",  "prolog", "epilog", "enter", "exit",  "open",  "return",
        "fetch", "push", "set",    "call",   "error", "throw", "catch", "expr"};
    for (uint32_t i = 0; i < EVENT_COUNT; i++) words.event[i] = word::load(event_names[i]);
    words.set_path = word::load("set-path");
    words.case_ = word::load("case");
    words.local = symbol::resolve(symbol::make("local"));
    words.return_ = symbol::resolve(symbol::make("return"));
    words.exit_ = symbol::resolve(symbol::make("exit"));
    words.callback = symbol::make("<interp-callback>");
    words.system = symbol::resolve(symbol::make("system"));
    words.system_global = symbol::resolve(symbol::make("system-global"));
}

cell current_position() {
    cell p;
    if (stack::ready() && stack::current_position(&p)) return p;
    return is.position ? *is.position : unset_value;
}

void set_tracing(bool on) {
    is.tracing = on;
    update_events();
}

void debug_print(const char* text) {
    std::fputs("eval: ", stdout);
    std::fputs(text, stdout);
    std::fflush(stdout);
}

namespace detail {

void roots_overflow() { error::raise(error::cat_internal, error::internal_stack_overflow); }

uint32_t root_depth() { return root_count(); }

} // namespace detail

// }==

// {== Expressions

namespace {

// The hot steps come in two forms: EV false where events are known to be off when the step
// begins (its walk read the slow-path word after the step before), EV true where they are
// tested as each hook comes. A call inside an EV-false step may switch events on: the step
// reads the slow-path word after it and goes on in the EV-true form.

// The push event for the value just pushed from position [i].
template <bool EV> ZYL_INLINE void pushed(const code& c, uint32_t i) {
    if (EV && events_on()) [[unlikely]]
        trace_at(EV_PUSH, &c.block, i, nullptr, es.top - 1);
}

// A word whose value is a function: the call, named by the word.
[[gnu::noinline]] uint32_t call_word(const code& c, uint32_t i, const cell* w, const cell* slot) {
    cell fn = *slot;
    call_site site{*w, *w, nullptr, 0, 0, false};
    return call(&fn, c, i + 1, site);
}

[[noreturn, gnu::noinline]] void raise_no_value(const cell* w) {
    cell name = *w;
    error::raise(error::cat_script, error::script_no_value, &name);
}



// The word [w] at [i] whose value is in [slot].
template <bool EV>
ZYL_INLINE uint32_t eval_word_slot(const code& c, uint32_t i, const cell* w, const cell* slot) {
    switch (slot->type()) {
    case T_unset: raise_no_value(w);
    case T_native:
        if (!EV || !events_on()) {
            native_stack::check();
            if (const cell* sc = simple_spec(slot)) {
                if (form_room()) {
                    if (slot->w1 <= NATIVE_EITHER) return form<false>(c, i, w, slot, sc);
                    if (slot->w1 == NATIVE_CASE) return form<true>(c, i, w, slot, sc);
                }
                if (is_any_all(slot)) return form<true>(c, i, w, slot, sc);
                return call_plain(slot, sc, c, i + 1, w, w);
            }
        }
        return call_word(c, i, w, slot);
    case T_action:
    case T_function:
    case T_routine:
        if (!EV || !events_on()) {
            native_stack::check();
            if (const cell* sc = simple_spec(slot)) return call_plain(slot, sc, c, i + 1, w, w);
        }
        return call_word(c, i, w, slot);
    case T_op: error::raise(error::cat_script, error::script_no_op_arg);
    default:
        stack::push(slot);
        pushed<EV>(c, i);
        return i + 1;
    }
}

template <bool EV> ZYL_INLINE uint32_t eval_word(const code& c, uint32_t i, const cell* w) {
    return eval_word_slot<EV>(c, i, w, context::get_value(w));
}



uint32_t eval_issue(const code& c, uint32_t i, const cell* v) {
    const cell* next = at(c, i + 1);
    if (next && next->type() == T_block) {
        uint32_t s = symbol::resolve(v->w2);
        if (s == words.system || s == words.system_global)
            error::raise(error::cat_internal, error::internal_zyl_system);
    }
    stack::push(v);
    pushed<true>(c, i);
    return i + 1;
}

// A function value met in the block: called without a name (the frame is <anon>).
uint32_t eval_callable(const code& c, uint32_t i, const cell* v, bool literal_functions) {
    if (literal_functions) {
        stack::push(v);
        pushed<true>(c, i);
        return i + 1;
    }
    cell fn = *v;
    call_site site{frame_word(es.anon_symbol), fn, nullptr, 0, 0, false};
    return call(&fn, c, i + 1, site);
}

} // namespace

[[gnu::noinline, gnu::cold]] bool take_interrupt() {
    clear_interrupt();
    if (interrupt_hook) interrupt_hook();
    return es.throw_code != THROW_NONE;
}

[[gnu::noinline]] void detail::walk_traced(const code& c, cell* slot, call_frame* frame, uint32_t i) {
    uint32_t start = 0;
    const cell* v = nullptr;
    if (frame) {
        start = frame->walk_index;
    } else {
        i = c.block.w1;
        if (events_on()) [[unlikely]] {
            trace_at(EV_ENTER, &c.block, i, nullptr, nullptr);
            if (es.throw_code) return;
        }
        if (!at(c, i)) {
            stack::push_slot(); // an empty block gives unset
            goto exit;
        }
        frame = es.ftop - 1;
        if (!is.compiled) {
            frame->header = (frame->header & ~0xFFu) | FRAME_WALK | c.block.type();
            frame->walk_node = c.block.w2;
        }
        v = at(c, i);
        frame->walk_index = start = i;
        i = expr_from(c, i, v, false, false);
        if (es.throw_code) return;
    }
    for (;;) {
        *slot = es.top[-1];
        es.top = slot + 1;
        if (events_on()) [[unlikely]] {
            trace_at(EV_EXPR, &c.block, i, at(c, start), slot);
            if (es.throw_code) return;
        }
        v = at(c, i);
        if (!v) break;
        if (interrupt_waiting() && take_interrupt()) return;
        es.top = slot;
        frame->walk_index = start = i;
        i = expr_from(c, i, v, false, false);
        if (es.throw_code) return;
    }
exit:
    if (events_on()) [[unlikely]] {
        trace_at(EV_EXIT, &c.block, i, nullptr, slot);
        if (es.throw_code) return;
    }
}

namespace {

// walk_plain, or walk_traced when events are on.
ZYL_INLINE void walk_in_frame(const code& c, cell* slot) {
    if (events_on()) [[unlikely]] {
        walk_traced(c, slot, nullptr, 0);
        return;
    }
    walk_plain(c, slot);
}

// A paren: its values are evaluated in the current frame, which records the paren as its
// position while it runs.
ZYL_INLINE void paren_walk(const cell* paren) {
    paren_frame(paren, [paren](cell* slot) {
        walk_in_frame(make_code(paren, tail_of(paren)), slot);
    });
}

} // namespace


namespace {

// The values that need more than a push, out of the hot path.
[[gnu::noinline]] uint32_t dispatch_other(const code& c, uint32_t i, const cell* v,
                                          bool literal_functions) {
    switch (v->type()) {
    case T_paren: {
        cell p = *v;
        paren_walk(&p);
        return i + 1;
    }
    case T_path: {
        cell p = *v;
        return path_expr(&p, c, i + 1, false, nullptr);
    }
    case T_get_path: {
        cell p = *v;
        return path_expr(&p, c, i + 1, true, nullptr);
    }
    case T_set_path: return eval_set_path(c, i);
    case T_lit_path:
        cells::set_type(stack::push(v), T_path);
        pushed<true>(c, i);
        return i + 1;
    case T_issue: return eval_issue(c, i, v);
    case T_native:
    case T_action:
    case T_function:
    case T_routine: return eval_callable(c, i, v, literal_functions);
    case T_op: error::raise(error::cat_script, error::script_no_op_arg);
    default: runtime_error(RT_NO_SWITCH);
    }
}

// The value at [i] and what it consumes, without infix continuation.
template <bool EV>
ZYL_INLINE uint32_t dispatch(const code& c, uint32_t i, const cell* v, bool literal_functions) {
    if (EV && events_on()) [[unlikely]] {
        trace_at(EV_FETCH, &c.block, i, nullptr, v);
        if (es.throw_code) return i;
        v = at(c, i);
    }
    switch (v->type()) {
    case T_word: return eval_word<EV>(c, i, v);
    case T_set_word: return set_word_at<EV>(c, i);
    case T_get_word:
        stack::push(context::get_value(v));
        pushed<EV>(c, i);
        return i + 1;
    case T_lit_word:
        cells::set_type(stack::push(v), T_word);
        pushed<EV>(c, i);
        return i + 1;
    case T_paren: {
        cell p = *v;
        paren_walk(&p);
        return i + 1;
    }
    default:
        if (!is_inert(v->type())) [[unlikely]]
            return dispatch_other(c, i, v, literal_functions);
        stack::push(v);
        pushed<EV>(c, i);
        return i + 1;
    }
}

// The last pushed cell (an integer) becomes itself [op] [b] (an integer), inline when it can;
// otherwise through the action in a frame named by [name].
ZYL_INLINE void fast_int_op(int32_t op, const cell* name, const cell* b) {
    if (op >= FAST_COMPARE) {
        actions::fast_compare_on_stack(op - FAST_COMPARE, name, b);
    } else if (op == FAST_REMAINDER) {
        // callers leave a zero divisor and the smallest integer by -1 to the action's errors
        auto x = static_cast<int32_t>(es.top[-1].w2), y = static_cast<int32_t>(b->w2);
        es.top[-1].w2 = static_cast<uint32_t>(x % y);
    } else {
        actions::fast_arith_on_stack(op, name, b);
    }
}

// The last pushed cell (a number) becomes itself [op] [b] (a number, one of the two a float!)
// inline, as float_num_op computes it. False for the operators left to the action.
[[gnu::noinline]] bool float_op(int32_t op, const cell* b) { return float_num_op(es.top[-1], op, b); }

// [op] on the last pushed cell and [b], both numbers, inline when it can: answers false
// when the operator must run as a call.
ZYL_INLINE bool number_op(int32_t op, const cell* name, const cell* b) {
    if (ZYL_LIKELY(es.top[-1].type() == T_integer && b->type() == T_integer)) {
        // two integers divide by the action: zero divisors, exact and inexact quotients
        if (op == FAST_DIVIDE || (op == FAST_REMAINDER && (b->w2 == 0 || (int32_t(b->w2) == -1 &&
                                                                        int32_t(es.top[-1].w2) == INT32_MIN))))
            return false;
        fast_int_op(op, name, b);
        return true;
    }
    return float_op(op, b);
}

// Operator [op] (word [w] at [j]) with an integer left operand and fast code [code]: the right
// operand is evaluated in the operator's frame, as a call would, and two integers are combined
// inline; anything else finishes as the call.
ZYL_INLINE uint32_t infix_evaluated(const code& c, uint32_t j, const cell* w, const cell* r,
                                    const cell* op, int32_t code) {
    cell name = *w;
    root_guard keep_op(op);
    es.top--; // the left operand becomes the frame's cell 0
    stack::mark(&name, frame_bits(MARK_INTERP_NATIVE));
    es.top++;
    // events are off: no call since the test
    uint32_t k = r->type() == T_paren ? expr_paren(c, j + 1, r, true)
                                      : expr_plain(c, j + 1, r, true, false);
    if (es.throw_code) return k;
    if (is_number(es.top[-1].type()) && is_number(es.base->type())) {
        cell right = es.top[-1];
        es.top--;
        if (number_op(code, &name, &right)) {
            stack::unwind();
            return k;
        }
        es.top++;
    }
    finish_infix_call(op, &name);
    return k;
}

// infix_evaluated of a path [r]: an object's number field (o/f) needs no evaluation.
[[gnu::noinline]] uint32_t infix_path(const code& c, uint32_t j, const cell* w, const cell* r,
                                      const cell* op, int32_t code) {
    if (const cell* b = field_value(r); b && is_number(b->type())) {
        cell name = *w;
        cell right = *b;
        if (number_op(code, &name, &right)) return j + 2;
    }
    return infix_evaluated(c, j, w, r, op, code);
}

// infix_evaluated of a word [r] whose value [f] is select or pick: a number that lookup_call
// answers needs no frame.
[[gnu::noinline]] uint32_t infix_lookup(const code& c, uint32_t j, const cell* w, const cell* r,
                                        const cell* f, const cell* op, int32_t code) {
    uint32_t k;
    if (const cell* b = lookup_room() ? lookup_call(c, j + 1, f, k) : nullptr;
        b && is_number(b->type())) {
        cell name = *w;
        cell right = *b;
        if (number_op(code, &name, &right)) return k;
    }
    return infix_evaluated(c, j, w, r, op, code);
}

// The operators after a value; EV as for the steps. After each call the slow-path word
// tells whether to stop (an exit) or to go on with events.

// The operator [slot] (the value of word [w] at [j]) and those after it.
template <bool EV>
ZYL_INLINE uint32_t infix_at(const code& c, uint32_t j, const cell* w, const cell* slot) {
    for (;;) {
        cell op = *slot;
        if ((!EV || !events_on()) && is_number(es.top[-1].type())) {
            int32_t code = fast_op_code(&op);
            if (code != FAST_NONE) {
                const cell* r = at(c, j + 1);
                // An integer! or float! operand, a literal or a word's value; a word's value
                // is read once, for select or pick too.
                const cell* f = nullptr;
                const cell* b = nullptr;
                if (r) {
                    if (r->type() == T_word) {
                        if ((f = peek(r)) && is_number(f->type())) b = f;
                    } else if (is_number(r->type())) {
                        b = r;
                    }
                }
                if (b) {
                    cell name = *w;
                    cell right = *b;
                    if (number_op(code, &name, &right)) {
                        j += 2;
                        goto next;
                    }
                } else if (r) {
                    if (r->type() == T_path)
                        j = infix_path(c, j, w, r, &op, code);
                    else if (f && is_lookup(f))
                        j = infix_lookup(c, j, w, r, f, &op, code);
                    else
                        j = infix_evaluated(c, j, w, r, &op, code);
                    if (slow_pending()) [[unlikely]] {
                        if (es.throw_code) return j;
                        if (!EV) return infix_traced(c, j);
                    }
                    goto next;
                }
            }
        }
        j = call_operator(c, j, &op);
        if (slow_pending()) [[unlikely]] {
            if (es.throw_code) return j;
            if (!EV) return infix_traced(c, j);
        }
    next:
        slot = op_at(c, j, w);
        if (!slot) return j;
    }
}

template <bool EV> ZYL_INLINE uint32_t infix(const code& c, uint32_t j) {
    const cell* w;
    const cell* slot = op_at(c, j, w);
    if (!slot) return j;
    return infix_at<EV>(c, j, w, slot);
}

} // namespace

[[gnu::noinline]] uint32_t detail::infix_traced(const code& c, uint32_t j) {
    return infix<true>(c, j);
}

[[gnu::noinline]] uint32_t detail::infix_plain_at(const code& c, uint32_t j, const cell* w,
                                                  const cell* slot) {
    return infix_at<false>(c, j, w, slot);
}

namespace {

// Whether the right operand of the operator at [j] of walk [c], where the integer operators
// stopped, is a float! (a literal or a word's value), with which a number run goes on.
// Anything else (a call, mostly) goes the general way at once.
inline bool float_ahead_at(const code& c, uint32_t j) {
    const cell* b = at(c, j + 1);
    if (b && b->type() == T_word) b = peek(b);
    return b && b->type() == T_float_;
}

} // namespace

[[gnu::noinline]] uint32_t detail::paren_from_operator(const code& c, uint32_t i, const cell* p,
                                                       const code& pc, const cell* first,
                                                       int32_t x, uint32_t j, const cell* w,
                                                       const cell* op, bool no_infix) {
    cell y{T_integer, 0, static_cast<uint32_t>(x), 0};
    // a float! operand, mostly: the number run goes on, and when it is all the paren holds
    // the paren needs no walk (which would have raised, with no root left)
    if (op && float_ahead_at(pc, j)) j = num_run(window_of(pc), j, y, w, op);
    if (!w && root_count() < ROOT_CAPACITY) {
        native_stack::check(); // as the walk checks it
        stack::push(&y);
        return step_end(c, i + 1, no_infix);
    }
    paren_walk_plain(p, pc, first, [&pc, &y, j, w, op](uint32_t, const cell*) {
        stack::push(&y);
        return op ? infix_plain_at(pc, j, w, op) : j;
    });
    return step_end(c, i + 1, no_infix);
}

[[gnu::noinline]] void detail::paren_rest(const code& pc, call_frame* frame, cell* slot,
                                          uint32_t j) {
    position_scope saved(frame);
    // The walk began before the call: its first value is not read again.
    walk_plain(pc, slot, slot, [&pc, j](uint32_t, const cell*) { return step_end(pc, j, false); });
}

namespace {

// The expression at [i] (the value there is [v]), its infix continuation included unless
// [no_infix]; EV as for the steps.
template <bool EV>
ZYL_INLINE uint32_t expr_step(const code& c, uint32_t i, const cell* v, bool no_infix,
                              bool literal_functions) {
    uint32_t j = dispatch<EV>(c, i, v, literal_functions);
    if (no_infix) return j;
    if (slow_pending()) [[unlikely]] {
        if (es.throw_code) return j;
        return infix_traced(c, j); // events came on during the value's call
    }
    return infix<EV>(c, j);
}

} // namespace

[[gnu::noinline]] uint32_t detail::expr_traced(const code& c, uint32_t i, const cell* v,
                                               bool no_infix, bool literal_functions) {
    return expr_step<true>(c, i, v, no_infix, literal_functions);
}

namespace detail {

namespace {

// expr_full past set_field_at's set-paths.
[[gnu::noinline]] uint32_t expr_rest(const code& c, uint32_t i, const cell* v, bool no_infix,
                                     bool literal_functions) {
    return expr_step<false>(c, i, v, no_infix, literal_functions);
}

// expr_plain past its common values: everything that needs more than a push. A set-path that
// set_field_at takes needs no frame, nor the registers the rest saves.
[[gnu::noinline]] uint32_t expr_full(const code& c, uint32_t i, const cell* v, bool no_infix,
                                     bool literal_functions) {
    if (v->type() == T_set_path) {
        uint32_t j = set_field_at(c, i, v); // o/f: value with no frame, when it needs none
        if (j) return step_end(c, j, no_infix);
    }
    return expr_rest(c, i, v, no_infix, literal_functions);
}

// expr_word past its calls.
[[gnu::noinline]] uint32_t expr_word_rest(const code& c, uint32_t i, const cell* w,
                                          const cell* slot, bool no_infix) {
    return step_end(c, eval_word_slot<false>(c, i, w, slot), no_infix);
}

// The step of the call of function [fn] ([sc] its simple spec) by word [w] before [pos]:
// number_call's value pushed, else the call.
[[gnu::noinline]] uint32_t number_call_step(const cell* fn, const cell* sc, const code& c,
                                            uint32_t pos, const cell* w, bool no_infix) {
    cell r;
    uint32_t j;
    if (!number_call(fn, sc, c, pos, r, j)) return func_call_step(fn, sc, c, pos, w, no_infix);
    *stack::push_slot() = r;
    return step_end(c, j, no_infix);
}
// call_func_step, or number_call_step while the function may be a number function. Its
// arguments are call_func_step's, in order: the common call goes on by a jump.
[[gnu::noinline]] uint32_t func_step(const cell* fn, const cell* sc, const code& c, uint32_t pos,
                                     const cell* w, bool no_infix) {
    if (may_be_number_call(sc)) return number_call_step(fn, sc, c, pos, w, no_infix);
    return func_call_step(fn, sc, c, pos, w, no_infix);
}

} // namespace


// The step of word [w] at [i] whose value [slot] is not simply pushed: a call, mostly, which
// it enters by a jump.
[[gnu::noinline]] uint32_t expr_word(const code& c, uint32_t i, const cell* w, const cell* slot,
                                     bool no_infix) {
    uint8_t t = slot->type();
    if (t == T_native || t == T_action || t == T_function) {
        native_stack::check();
        if (const cell* sc = simple_spec(slot)) {
            if (t == T_native && slot->w1 <= NATIVE_EITHER && form_room())
                return form_step<false>(c, i, w, slot, sc, no_infix);
            if (t == T_native && slot->w1 == NATIVE_CASE && form_room()) [[unlikely]]
                return form_step<true>(c, i, w, slot, sc, no_infix);
            if (t == T_native && is_any_all(slot)) return form_step<true>(c, i, w, slot, sc, no_infix);
            if (is_exit_native(slot)) return return_step(c, i, w, slot, sc, no_infix);
            if (t == T_function) return func_step(slot, sc, c, i + 1, w, no_infix);
            if (t == T_action) [[unlikely]] {
                if (slot->w1 == A_select - 1) return select_step(c, i, w, slot, sc, no_infix);
                if (slot->w1 == A_pick - 1) return pick_step(c, i, w, slot, sc, no_infix);
                if (slot->w1 == A_put - 1) return put_step(c, i, w, slot, sc, no_infix);
                if (slot->w1 == A_append - 1) return append_step(c, i, w, slot, sc, no_infix);
            }
            return call_plain_step(slot, sc, c, i + 1, w, no_infix);
        }
        if (const cell* sc = spec_cell_of(slot);
            t == T_function && sc->type() == T_block && (sc->w3 & SHAPE_REFINED))
            return refined_func_step(slot, sc, c, i + 1, w, no_infix);
    } else if (t == T_routine) {
        native_stack::check();
        if (const cell* sc = simple_spec(slot))
            return call_plain_step(slot, sc, c, i + 1, w, no_infix);
    }
    return expr_word_rest(c, i, w, slot, no_infix);
}

namespace {


// The step of path [v] at [i].
[[gnu::noinline]] uint32_t expr_path(const code& c, uint32_t i, const cell* v, bool no_infix) {
    return step_end(c, path_read(v, c, i + 1), no_infix);
}

// The step of lit-word [v] at [i]: the word.
[[gnu::noinline]] uint32_t expr_lit_word(const code& c, uint32_t i, const cell* v,
                                         bool no_infix) {
    cells::set_type(stack::push(v), T_word);
    return step_end(c, i + 1, no_infix);
}

} // namespace

namespace {

// The operators after a number expr_plain pushed, from operator [slot] (the value of word [w]
// at [j]): the number run inline, the rest in infix_plain_at.
[[gnu::noinline]] uint32_t num_ops(const code& c, uint32_t j, const cell* w, const cell* slot) {
    cell* a = es.top - 1;
    if (!is_number(a->type())) return infix_plain_at(c, j, w, slot);
    const cell* op;
    j = num_run(window_of(c), j, *a, w, op);
    return op ? infix_plain_at(c, j, w, op) : j;
}

// The operators after a value expr_plain pushed, from operator [slot] (the value of word [w]
// at [j]): two integers added, subtracted, multiplied, divided for a remainder or compared
// inline, other numbers in num_ops.
[[gnu::noinline]] uint32_t int_ops(const code& c, uint32_t j, const cell* w, const cell* slot) {
    cell* a = es.top - 1;
    if (a->type() != T_integer) return num_ops(c, j, w, slot);
    for (;;) {
        // the left operand [a] is an integer here
        const cell* b = at(c, j + 1);
        if (!b) return infix_plain_at(c, j, w, slot);
        if (b->type() == T_word) {
            b = peek(b);
            if (!b) return infix_plain_at(c, j, w, slot);
        }
        if (b->type() != T_integer)
            return b->type() == T_float_ ? num_ops(c, j, w, slot) : infix_plain_at(c, j, w, slot);
        int32_t code = fast_op_code(slot);
        auto x = static_cast<int32_t>(a->w2), y = static_cast<int32_t>(b->w2);
        if (code >= FAST_COMPARE) {
            *a = cell{T_logic, actions::int_truth(code - FAST_COMPARE, x, y) ? 1u : 0u, 0, 0};
            j += 2;
            // an operator after a logic! is not for this loop
            slot = op_at(c, j, w);
            if (!slot) return j;
            return infix_plain_at(c, j, w, slot);
        }
        int32_t r;
        if (!int_fast_op(code, x, y, r)) [[unlikely]]
            return infix_plain_at(c, j, w, slot);
        *a = cell{T_integer, 0, static_cast<uint32_t>(r), 0};
        j += 2;
        slot = op_at(c, j, w);
        if (!slot) return j;
    }
}

} // namespace

// The common steps, a literal or a word's plain value and the integer operators after it
// with literal or word operands, with no call: the steps the evaluator takes most, kept
// small so that they save no registers. Everything else goes on out of line: a word's call
// in expr_word, other values in expr_full, other operators in infix_plain_at.
uint32_t expr_plain(const code& c, uint32_t i, const cell* v, bool no_infix,
                    bool literal_functions) {
    const cell* value = v;
    uint8_t t = v->type();
    if (t == T_word) {
        value = quick_value(v);
        if (!value) [[unlikely]]
            return expr_full(c, i, v, no_infix, literal_functions);
        if (!word_pushes(value->type())) return expr_word(c, i, v, value, no_infix);
    } else if (!is_inert(t)) {
        if (t == T_set_word) return expr_set_word(c, i, no_infix);
        if (t == T_paren) return expr_paren(c, i, v, no_infix);
        if (t == T_path) return expr_path(c, i, v, no_infix);
        if (t == T_lit_word) return expr_lit_word(c, i, v, no_infix);
        if (t != T_get_word) return expr_full(c, i, v, no_infix, literal_functions);
        value = quick_value(v);
        if (!value) [[unlikely]]
            return expr_full(c, i, v, no_infix, literal_functions);
    }
    stack::push(value);
    uint32_t j = i + 1;
    if (no_infix) return j;
    const cell* w;
    const cell* slot = op_at(c, j, w);
    if (!slot) return j;
    return int_ops(c, j, w, slot);
}

uint32_t call_operator(const code& c, uint32_t j, const cell* op) {
    call_site site{*at(c, j), *at(c, j), nullptr, 0, 0, true};
    if (events_on()) {
        trace_at(EV_FETCH, &c.block, j, nullptr, &site.name);
        if (es.throw_code) return j;
    }
    cell fn = *op;
    return call(&fn, c, j + 1, site);
}

uint32_t expr_from(const code& c, uint32_t i, const cell* v, bool no_infix,
                   bool literal_functions) {
    if (events_on()) [[unlikely]]
        return expr_traced(c, i, v, no_infix, literal_functions);
    return expr_plain(c, i, v, no_infix, literal_functions);
}

void eval_paren(const cell* paren) { paren_walk(paren); }

// Every way into a block's evaluation passes a call, which checks the native stack.
void run_block(const code& c, bool keep_last) {
    cell body = frame_word(es.body_symbol);
    stack::mark(&body, frame_bits(MARK_EVAL));
    walk_in_frame(c, es.base);
    if (es.throw_code) return;
    if (keep_last) {
        stack::unwind_last();
    } else {
        stack::unwind();
    }
}

} // namespace detail


// }==
// {== Entries

void eval_block(const cell* block, bool keep_last) {
    code c = make_code(block, tail_of(block));
    root_guard keep_block(&c.block, off_stack(block));
    run_block(c, keep_last);
}

namespace {

// An expression to evaluate: the walk and its position together in memory, so that the end
// of the expression can read the position again without a register kept across it.
struct expression {
    code c;
    uint32_t pos;
};

// The end of eval_expression_at when the slow-path word is set (or the expression was empty,
// [j] its position): unless an exit is pending, the value into cell 0 unless [push], with
// its expr event.
[[gnu::noinline]] uint32_t expression_end(const expression& e, uint32_t j, bool push) {
    if (es.throw_code || push) return j;
    stack::set_last_keep(es.top - 1);
    if (events_on()) trace_at(EV_EXPR, &e.c.block, j, at(e.c, e.pos), es.base);
    return j;
}

} // namespace

uint32_t eval_expression_at(const cell* block, uint32_t pos, uint32_t tail, bool no_infix,
                            bool push, bool literal_functions) {
    expression e{make_code(block, tail), pos};
    root_guard keep_block(&e.c.block, off_stack(block));
    if (!at(e.c, pos)) {
        stack::push_slot(); // nothing left: unset
        return expression_end(e, pos, push);
    }
    uint32_t j = expr(e.c, pos, no_infix, literal_functions);
    if (slow_pending()) [[unlikely]]
        return expression_end(e, j, push);
    if (!push) stack::set_last_keep(es.top - 1); // events are off: no expr event
    return j;
}

uint32_t eval_entry_at(const cell* block, uint32_t pos, uint32_t tail, bool push) {
    code c = make_code(block, tail);
    root_guard keep_block(&c.block, off_stack(block));
    cell body = frame_word(es.body_symbol);
    stack::mark(&body, frame_bits(MARK_INTERP_NATIVE));
    uint32_t j = pos;
    if (!at(c, pos)) {
        stack::push_slot();
    } else {
        j = expr(c, pos, false, false);
        if (es.throw_code) return j;
    }
    if (push) {
        stack::unwind();
    } else {
        stack::unwind_last();
    }
    return j;
}

uint32_t eval_next(const cell* block) {
    uint32_t i = block->w1;
    uint32_t tail = tail_of(block);
    if (i >= tail) {
        stack::push_slot(); // as eval_entry_at leaves it: the result also stays pushed
        *es.base = unset_value;
        return i;
    }
    return eval_entry_at(block, i, tail, false);
}

namespace {

// The position of address [p] in [block]'s buffer.
uint32_t index_of(const cell* block, const cell* p) {
    return static_cast<uint32_t>(p -
                                 reinterpret_cast<const cell*>(memory::buffer_of(block->w2)->head));
}

// The address of position [i] in [block]'s buffer, as it is now.
const cell* address_of(const cell* block, uint32_t i) {
    return reinterpret_cast<const cell*>(memory::buffer_of(block->w2)->head) + i;
}

} // namespace

const cell* eval_expression(const cell* pos, const cell* tail, const cell* block, bool no_infix,
                            bool push, bool literal_functions) {
    cell b = *block;
    uint32_t j = eval_expression_at(&b, index_of(&b, pos), index_of(&b, tail), no_infix, push,
                                    literal_functions);
    return address_of(&b, j);
}

const cell* eval_entry(const cell* block, const cell* pos, const cell* tail, bool push) {
    cell b = *block;
    uint32_t j = eval_entry_at(&b, index_of(&b, pos), index_of(&b, tail), push);
    return address_of(&b, j);
}

// }==

} // namespace zyl::interp
