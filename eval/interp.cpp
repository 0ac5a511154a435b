// eval/interp.cpp: the evaluation loop: blocks, expressions, set-words, parens and infix
// operators; the interpreter's state and the roots it keeps.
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
#include "eval/fast_paths.h"
#include "eval/interp_internal.h"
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
// The symbol of exit (return's is in words): a branch whose first word has neither is walked
// with no look at its value.
uint32_t exit_symbol;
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
    exit_symbol = symbol::resolve(symbol::make("exit"));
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

// case by its table index: run as a form of the interpreter's when its block is a literal.
constexpr uint32_t NATIVE_CASE = 18;

// exit and return by their table index.
constexpr uint32_t NATIVE_EXIT = 78, NATIVE_RETURN = 79;
inline bool is_exit_native(const cell* fn) {
    return fn->type() == T_native && fn->w1 - NATIVE_EXIT <= NATIVE_RETURN - NATIVE_EXIT;
}

// exit or return ([fn], its simple spec [sc]) called by the word at [i] of [c], taken with no
// frame or call of its own when return's value is a literal, a word's value or an integer
// with inline integer operators after it that ends there (nothing that can fail, call or
// allocate) and a frame takes the exit: the stacks end as the native's call leaves them, [j]
// the position after the value. False, nothing done, for any other, and near the stacks'
// ends (where the call would raise the overflow).
ZYL_INLINE bool take_return(const code& c, uint32_t i, const cell* fn, const cell* sc,
                            uint32_t& j) {
    // the frame, cells and root the call and its walk take, with room to spare
    if (!room_for(2, 8, 1)) return false;
    j = i + 1;
    if (fn->w1 == NATIVE_EXIT) return stack::return_here(&unset_value, false);
    const window win = window_of(c);
    if (j >= win.n) return false;
    const cell* v = win.head + j;
    const cell* n = v->type() == T_word ? quick_value(v) : is_inert(v->type()) ? v : nullptr;
    if (!n) return false;
    cell value;
    const cell* w;
    const cell* op;
    if (n->type() == T_integer) {
        auto x = static_cast<int32_t>(n->w2);
        j = int_run(c, j + 1, x, w, op);
        value = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
    } else {
        if (!word_pushes(n->type())) return false;
        op = op_at(c, ++j, w);
        value = *n;
    }
    return !op && arg_taken(sc->w3, sc->w2, 0, value.type()) && stack::return_here(&value, true);
}

uint32_t cond_form(const code& c, uint32_t i, const cell* w, const cell* fnp, const cell* sc);
uint32_t case_form(const code& c, uint32_t i, const cell* w, const cell* fnp, const cell* sc);
struct cond_state;
uint32_t cond_traced(const cond_state& f, uint32_t k, uint32_t pos);

// The expression at [i] with events tested as each hook comes (expr_plain's other form).
uint32_t expr_traced(const code& c, uint32_t i, const cell* v, bool no_infix,
                     bool literal_functions);
template <bool EV>
ZYL_INLINE uint32_t expr_in(const code& c, uint32_t i, bool no_infix, bool literal_functions) {
    return EV ? expr_traced(c, i, at(c, i), no_infix, literal_functions)
              : expr_plain(c, i, at(c, i), no_infix, literal_functions);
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
                if (es.ftop > es.fbottom && !es.ftop[-1].form_symbol) {
                    if (slot->w1 <= NATIVE_EITHER) return cond_form(c, i, w, slot, sc);
                    if (slot->w1 == NATIVE_CASE) return case_form(c, i, w, slot, sc);
                }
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

// The end of set-word step at [i] once its frame holds the word and the value, [j] the
// position after the value.
ZYL_INLINE uint32_t set_word_end(const code& c, uint32_t i, uint32_t j) {
    if (slow_pending()) [[unlikely]] {
        if (es.throw_code) return j;
        if (events_on()) {
            trace_at(EV_SET, &c.block, i, stack::arg(0), stack::arg(1));
            if (es.throw_code) return j;
        }
    }
    // No exit is pending here: said so, the compiler can keep that across the store that
    // assign's own test of the exit comes after.
    if (es.throw_code != THROW_NONE) __builtin_unreachable();
    word::assign();
    if (es.throw_code) return j; // an on-change* hook threw: the stack is cut back already
    stack::unwind();
    return j;
}

// name: value. The value is evaluated in a frame named by the set-word (cell 0 the word,
// cell 1 the value), so that an error in it names the word.
template <bool EV> ZYL_INLINE uint32_t eval_set_word(const code& c, uint32_t i) {
    const cell* v = at(c, i);
    const cell* value = at(c, i + 1);
    if (!value) word::raise_need_value(v);
    // A literal with no operator after it cannot fail: it is stored at once, without the
    // frame that would name the word in an error.
    if (is_inert(value->type()) && value->type() != T_unset && !may_continue(c, i + 2) &&
        (!EV || !events_on())) {
        if (cell* slot = context::plain_set_slot(v, v->w1)) {
            *slot = *value;
            stack::push(value);
            return i + 2;
        }
    }
    stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
    stack::push(v);
    return set_word_end(c, i, expr_in<EV>(c, i + 1, false, false));
}

// set_infix past its first operator, whose right operand is a call of function [f].
[[gnu::noinline]] uint32_t set_infix_call(const code& c, uint32_t j, const cell* w,
                                          const cell* op, const cell* f) {
    do {
        uint32_t k = number_call_operand(c, j, op, f, es.top[-1]);
        if (!k) break;
        op = op_at(c, j = k, w);
        if (!op) return j;
    } while ((f = function_operand(c, j)));
    return infix_plain_at(c, j, w, op);
}

// infix_plain_at for the value of a set-word: an operand that is a number function's call
// (see number_call_operand) is combined with no frame for the operator or the call.
[[gnu::noinline]] uint32_t set_infix(const code& c, uint32_t j, const cell* w, const cell* op) {
    if (const cell* f = function_operand(c, j)) return set_infix_call(c, j, w, op, f);
    return infix_plain_at(c, j, w, op);
}

// num_set's store of [x] when nothing follows and no slot takes it at once: in the set-word's
// frame.
[[gnu::noinline]] uint32_t num_store(const code& c, uint32_t i, const cell* v, cell x,
                                     uint32_t j) {
    stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
    stack::push(v);
    stack::push(&x);
    return set_word_end(c, i, j);
}

// The common part of num_run on a float!, its value kept in a double: from [j] of [cw], the
// operators that are add, subtract, multiply or divide actions with a number right operand (a
// literal, a word's value or, with PARENS, a paren that paren_double reads), [d] the value so
// far. Answers where it stops, [w] and [op] as num_run sets them; [op] is also set where
// anything else stands after an operator (then num_run goes on from there, as it would have).
template <bool PARENS>
ZYL_INLINE uint32_t double_run(const window& cw, uint32_t j, double& d, const cell*& w,
                               const cell*& op);

// The value of paren [p] as a double when paren_number reads it as a run that is all float!
// from its first operator (or starts so) and holds nothing else; false for any other paren,
// which paren_number may still read.
ZYL_INLINE bool paren_double(const cell* p, double& out) {
    if (!room_for(4, 16, 4)) return false; // as paren_number asks
    const window pw = buffer_window(memory::buffer_of(p->w2));
    uint32_t k = p->w1;
    if (k + 2 >= pw.n) return false; // no operator with its operand
    const cell* a = plain_number(pw.head + k);
    if (!a) return false;
    native_stack::check(); // as the walk checks it
    double d;
    if (a->type() == T_float_) {
        d = float_::get(a);
    } else {
        // an integer times a float! is the float of both: from there the run is all float!
        const cell* n = plain_number(pw.head + k + 2);
        if (!n || n->type() != T_float_) return false;
        d = double(static_cast<int32_t>(a->w2));
    }
    const cell* w;
    const cell* op;
    double_run<false>(pw, k + 1, d, w, op);
    out = d;
    return !w; // the run is all it holds
}

template <bool PARENS>
ZYL_INLINE uint32_t double_run(const window& cw, uint32_t j, double& d, const cell*& w,
                               const cell*& op) {
    for (;;) {
        op = nullptr;
        w = j < cw.n ? cw.head + j : nullptr;
        if (!w || w->type() != T_word) return j;
        const cell* s = peek(w);
        if (!s || s->type() != T_op) return j;
        op = s;
        // add, subtract, multiply or divide, seen before the operand as num_run sees them
        constexpr uint32_t arith = 1u << A_add | 1u << A_subtract | 1u << A_multiply |
                                   1u << A_divide;
        uint32_t act = s->w1 + 1;
        if (j + 1 >= cw.n || op::source_type(s) != T_action || act >= 32 || !(arith >> act & 1))
            return j;
        const cell* b = cw.head + j + 1;
        double q;
        if (PARENS && b->type() == T_paren) {
            if (!paren_double(b, q)) return j;
        } else {
            if (!(b = plain_number(b))) return j;
            q = b->type() == T_integer ? double(static_cast<int32_t>(b->w2)) : float_::get(b);
        }
        switch (act) {
        case A_add: d = d + q; break;
        case A_subtract: d = d - q; break;
        case A_multiply: d = d * q; break;
        default: d = d / q; // a zero divisor gives an infinity or NaN
        }
        j += 2;
    }
}

// num_run from where double_run left off: rarer operators and operands.
[[gnu::noinline]] uint32_t num_run_on(const window& cw, uint32_t j, cell& x, const cell*& w,
                                      const cell*& op) {
    return num_run(cw, j, x, w, op);
}

// set-word [v] at [i] whose value is the float! [a] (a literal or a word's value), [j] the
// position after it, with events off. The number run from there needs no frame: nothing in
// it can fail, so the value is stored at once when nothing else follows. Otherwise the
// set-word's frame is marked where the value stands, the number so far its value, and the
// step goes on as eval_set_word would have from there. It is the whole step: step_end unless
// [no_infix] comes where needed.
[[gnu::noinline]] uint32_t num_set(const code& c, uint32_t i, const cell* v, const cell* a,
                                   uint32_t j, bool no_infix) {
    const cell* w;
    const cell* op;
    const window cw = window_of(c);
    double d = float_::get(a);
    uint32_t k = double_run<true>(cw, j, d, w, op);
    // a float! is stored as it stands (with its flags) when no operator ran
    cell x = k == j ? *a : float_::make_value(d);
    j = k;
    if (op) {
        j = num_run_on(cw, j, x, w, op);
        if (op) goto rest;
    }
    // Stored at once (an object's field without hooks too) unless the frame and its two
    // cells would not fit: then marking it raises the stack overflow here as it would have
    // before the value. No operator follows (the run looked), so the step ends there.
    if (es.ftop != es.fend && es.top + 2 < es.end) {
        if (cell* slot = context::store_slot(v, v->w1)) {
            *slot = x;
            *es.top++ = x; // the room is there: tested above
            return j;
        }
    }
    return step_end(c, num_store(c, i, v, x, j), no_infix);
rest:
    stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
    stack::push(v);
    stack::push(&x);
    return step_end(c, set_word_end(c, i, set_infix(c, j, w, op)), no_infix);
}

// The right operand [r] of the operator at [j] of window [cw] when it is a select or
// pick that lookup_call answers ([f] its word's value, or null for a paren holding that call
// and nothing else), [k] the position after it; else null. The caller has asked for the room
// that the operator and the call would take (lookup_room), so that an overflow is raised where
// it was.
ZYL_INLINE const cell* lookup_operand(const window& cw, uint32_t j, const cell* r, const cell* f,
                                      uint32_t& k) {
    if (f) return lookup_call(cw, j + 1, f, k);
    const window pw = buffer_window(memory::buffer_of(r->w2));
    if (r->w1 >= pw.n) return nullptr;
    const cell* first = pw.head + r->w1;
    const cell* g = first->type() == T_word ? quick_value(first) : nullptr;
    if (!g || !is_lookup(g)) return nullptr;
    uint32_t end;
    const cell* v = lookup_call(pw, r->w1, g, end);
    if (!v || end < pw.n) return nullptr;
    k = j + 2;
    return v;
}

// Where lookup_ops ends: [j] 0 when it took nothing, else the position after what it took,
// [x] the integer so far and [more] set when an operator it does not take is there.
struct ops_end {
    uint32_t j;
    int32_t x;
    bool more;
};

// The integer operators from [j] of [c] on [x], the value so far, that int_run leaves to
// int_set: those whose right operand is a select or pick needing no frame (lookup_operand),
// with the inline integer operators after each. [op] is the operator at [j] and [right] its
// right operand, as int_run gives them. The block's window is read and the room asked for once
// for them all.
[[gnu::noinline]] ops_end lookup_ops(const code& c, uint32_t j, int32_t x, const cell* op,
                                     const cell* right) {
    const window cw = window_of(c); // nothing here allocates
    if (!lookup_room()) return {0, x, true};
    uint32_t taken = 0;
    for (;;) {
        // a select or pick word, or a paren that may hold one ([right] is there: j + 1 is in
        // the window)
        if (!right || op::source_type(op) != T_action) break;
        const cell* r = cw.head + j + 1;
        const cell* f = nullptr;
        if (r->type() == T_word) {
            if (!is_lookup(f = right)) break;
        } else if (r->type() != T_paren) {
            break;
        }
        uint32_t k;
        const cell* b = lookup_operand(cw, j, r, f, k);
        int32_t y;
        if (!b || b->type() != T_integer || int_arith(op, x, static_cast<int32_t>(b->w2), y))
            break;
        x = y;
        const cell* w;
        j = taken = int_run(cw, k, x, w, op, nullptr, &right);
        if (!op) return {j, x, false};
    }
    return {taken, x, true};
}

// num_set of the integer [a] (a literal, or the value of the word there), its integer
// operators inline here: the common case, with none of num_set's float cases. Right operands
// that are a select or pick needing no frame go inline too (lookup_ops).
[[gnu::noinline]] uint32_t int_set(const code& c, uint32_t i, const cell* v, const cell* a,
                                   bool no_infix) {
    auto x = static_cast<int32_t>(a->w2);
    const cell* w;
    const cell* op;
    const cell* right = nullptr; // a number function there takes set_infix_call
    uint32_t j = int_run(c, i + 2, x, w, op, nullptr, &right);
    if (op) {
        // [right], the word's value or the value itself, must be a select or pick or a paren
        if (!right || !(is_lookup(right) || right->type() == T_paren)) goto rest;
        ops_end e = lookup_ops(c, j, x, op, right);
        if (!e.j) goto rest;
        x = e.x;
        j = e.j;
        if (e.more) {
            // the operator there, as int_run finds it again, takes the general step
            j = int_run(c, j, x, w, op, nullptr, &right);
            goto rest;
        }
    }
    if (es.ftop != es.fend && es.top + 2 < es.end) {
        if (cell* slot = context::store_slot(v, v->w1)) {
            *slot = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
            *es.top++ = *slot; // the room is there: tested above
            return j;
        }
    }
    return step_end(c, num_store(c, i, v, cell{T_integer, 0, static_cast<uint32_t>(x), 0}, j),
                    no_infix);
rest:
    stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
    stack::push(v);
    *stack::push_slot() = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
    if (right && right->type() == T_function) [[unlikely]]
        return step_end(c, set_word_end(c, i, set_infix_call(c, j, w, op, right)), no_infix);
    return step_end(c, set_word_end(c, i, infix_plain_at(c, j, w, op)), no_infix);
}

// path: value. The value is evaluated in a frame named set-path, then stored through the path.
uint32_t eval_set_path(const code& c, uint32_t i) {
    cell sp = *at(c, i);
    if (!at(c, i + 1)) error::raise(error::cat_script, error::script_need_value, &sp);
    root_guard keep_path(&sp); // the value's evaluation may drop it from the block
    stack::mark(&words.set_path, frame_bits(MARK_INTERP_NATIVE));
    uint32_t j = expr(c, i + 1, false, false);
    if (es.throw_code) return j;
    if (events_on()) {
        trace_at(EV_SET, &c.block, i, &sp, stack::arg(0));
        if (es.throw_code) return j;
    }
    path_expr(&sp, c, j, false, stack::arg(0));
    if (es.throw_code) return j;
    stack::keep(); // the stored value, not the path's answer, is the result
    stack::unwind();
    return j;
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
    root_guard keep_paren(paren);
    native_stack::check(); // nested parens recurse with no call between them
    if (es.ftop == es.fbottom) [[unlikely]] {
        cell body = frame_word(es.body_symbol);
        stack::mark(&body, frame_bits(MARK_INTERP_NATIVE));
        walk_in_frame(make_code(paren, tail_of(paren)), es.base);
        if (es.throw_code) return;
        stack::unwind();
        return;
    }
    position_scope saved(es.ftop - 1);
    walk_in_frame(make_code(paren, tail_of(paren)), es.top);
}

// Keeps the current frame's position and inline conditional while a conditional borrows the
// frame, its word [name] the frame's own meanwhile, and puts them back unless a non-local exit
// took the frame away.
struct cond_scope {
    position_scope position;
    uint64_t form; // form_symbol and form_context
    cond_scope(call_frame* f, const cell& name) : position(f) {
        std::memcpy(&form, &f->form_symbol, sizeof form);
        f->form_symbol = name.w2;
        f->form_context = name.w1;
    }
    ~cond_scope() {
        if (es.ftop > position.frame)
            std::memcpy(&position.frame->form_symbol, &form, sizeof form);
    }
    cond_scope(const cond_scope&) = delete;
    cond_scope& operator=(const cond_scope&) = delete;
};
static_assert(offsetof(call_frame, form_context) == offsetof(call_frame, form_symbol) + 4);

// What an inline conditional works with: the walk it stands in, its word and native, the
// native's call spec, which of the three it is, its argument count and its cell 0.
struct cond_state {
    const code& c;
    cell name; // the word (the block may move)
    cell fn;
    node_id spec;
    uint32_t which;
    uint32_t nargs;
    cell* result;
};

// logic::is_true without the unset check, always inline: false for none and logic false only.
ZYL_INLINE bool truth(const cell* c) {
    uint8_t t = c->type();
    return t == T_logic ? c->w1 != 0 : t != T_none;
}

// The part of a condition at [pos] after its left operand [a], a number: when the rest is an
// operator comparing it with a number, a literal or a word's value, and nothing after that,
// its logic! pushed with no step of its own (as the operator path compares them), and the
// position after it answered; 0 (nothing done) for any other expression.
template <bool INT>
ZYL_INLINE uint32_t compare_rest(const cell* p, uint32_t avail, uint32_t pos, const cell* a) {
    if (avail < 3 || p[1].type() != T_word) return 0;
    const cell* op = peek(p + 1);
    if (!op || op->type() != T_op) return 0;
    const cell* b = p + 2;
    if (b->type() == T_word) b = peek(b);
    if (!b || !(INT ? b->type() == T_integer : is_number(b->type()))) return 0;
    int32_t code = fast_op_code(op);
    if (code < FAST_COMPARE) return 0;
    // an operator after it would take the logic! as its left operand
    if (avail > 3 && p[3].type() == T_word) {
        const cell* s = peek(p + 3);
        if (s && s->type() == T_op) return 0;
    }
    bool t;
    if (!INT) {
        // a float! [a]: an ordering compares the doubles here, equality as float_num_op has it
        double x = float_::get(a);
        double y = b->type() == T_integer ? double(static_cast<int32_t>(b->w2)) : float_::get(b);
        switch (code) {
        case FAST_COMPARE + 3: t = x < y; break;
        case FAST_COMPARE + 4: t = x <= y; break;
        case FAST_COMPARE + 5: t = x > y; break;
        case FAST_COMPARE + 6: t = x >= y; break;
        default: {
            cell r = *a;
            float_num_op(r, code, b);
            t = r.w1 != 0;
        }
        }
    } else {
        t = actions::int_truth(code - FAST_COMPARE, static_cast<int32_t>(a->w2),
                               static_cast<int32_t>(b->w2));
    }
    // the room for the value is the caller's to make sure of
    *es.top++ = cell{T_logic, t ? 1u : 0u, 0, 0};
    return pos + 3;
}

// compare_rest for a float! left operand.
[[gnu::noinline]] uint32_t float_compare(const cell* p, uint32_t avail, uint32_t pos,
                                         const cell* a) {
    return compare_rest<false>(p, avail, pos, a);
}

// A condition at [pos] of window [w] (the value there is [v]) that compares two numbers, a
// literal or a word's value each (see compare_rest); 0 for any other expression. [moved]:
// the window may no longer hold (a call compared floats). The stack must have room for the
// value pushed.
ZYL_INLINE uint32_t number_compare(const window& w, uint32_t pos, const cell* v, bool& moved) {
    const cell* a = v->type() == T_word ? quick_value(v) : v;
    if (!a) return 0;
    if (a->type() == T_integer) return compare_rest<true>(v, w.n - pos, pos, a);
    if (a->type() != T_float_) return 0;
    moved = true;
    return float_compare(v, w.n - pos, pos, a);
}

// Whether [p] is a word whose value is an op!: an operator that would take the value before
// it as its left operand.
ZYL_INLINE bool is_op_word(const cell* p) {
    if (p->type() != T_word) return false;
    const cell* s = peek(p);
    return s && s->type() == T_op;
}

// A condition at [pos] of window [win] (the value there is [v]) that compares an integer, a
// literal or a word's value, with a select or pick that lookup_call answers with an integer
// and nothing after it: pushes the logic! and answers the position after it; 0 for anything
// else. Nothing there fails, calls or allocates (lookup_room asks for the room the calls would
// take), so the window stays valid throughout. The stack must have room for the value pushed.
ZYL_INLINE uint32_t lookup_compare(const window& win, uint32_t pos, const cell* v) {
    if (pos + 3 >= win.n || v[2].type() != T_word) return 0;
    const cell* a = v->type() == T_word ? quick_value(v) : v;
    if (!a || a->type() != T_integer || v[1].type() != T_word) return 0;
    const cell* op = peek(v + 1);
    const cell* f = peek(v + 2);
    if (!op || op->type() != T_op || !f || !is_lookup(f)) return 0;
    int32_t code = fast_op_code(op);
    uint32_t j;
    const cell* b;
    if (code < FAST_COMPARE || !lookup_room() || !(b = lookup_call(win, pos + 2, f, j)) ||
        b->type() != T_integer)
        return 0;
    // an operator after it would take the logic! as its left operand
    if (j < win.n && is_op_word(win.head + j)) return 0;
    bool t = actions::int_truth(code - FAST_COMPARE, static_cast<int32_t>(a->w2),
                                static_cast<int32_t>(b->w2));
    *es.top++ = cell{T_logic, t ? 1u : 0u, 0, 0};
    return j;
}

// number_compare of paren [p] at [pos] when it holds a comparison of integers and nothing else
// (as its walk would give it): answers the position after the paren.
ZYL_INLINE uint32_t paren_compare(const cell* p, uint32_t pos) {
    const window pw = buffer_window(memory::buffer_of(p->w2));
    uint32_t start = p->w1;
    if (start >= pw.n) return 0;
    bool moved = false;
    uint32_t j = number_compare(pw, start, pw.head + start, moved);
    if (!j) return 0;
    if (j != pw.n || moved) {
        es.top--; // the paren goes on past the comparison, or compared floats
        return 0;
    }
    return pos + 1;
}

// The conditions that number_compare leaves and that still need no call: paren_compare's and
// lookup_compare's.
[[gnu::noinline]] uint32_t other_compare(const window& win, uint32_t pos, const cell* v) {
    return v->type() == T_paren ? paren_compare(v, pos) : lookup_compare(win, pos, v);
}

// The branches of the conditional as literal blocks at [pos] of window [w] (at most its end),
// nothing after them that could continue the expression, its condition in cell 0: answers
// where they end and points [branch] at the block to walk in the window (null when nothing
// is walked), or 0 when they are something else. [LOGIC]: the condition is a logic! (a
// comparison's).
template <bool LOGIC = false>
ZYL_INLINE uint32_t literal_branches(uint32_t which, uint32_t nargs, const cell* result,
                                     const window& w, uint32_t pos, const cell*& branch) {
    auto is_true = [result] { return LOGIC ? result->w1 != 0 : truth(result); };
    uint32_t avail = w.n - pos;
    const cell* p = w.head + pos;
    if (avail == 0 || p->type() != T_block) return 0;
    if (nargs == 3) {
        if (avail < 2 || p[1].type() != T_block) return 0;
        if (avail > 2 && is_op_word(p + 2)) return 0;
        if (!LOGIC && result->type() == T_unset)
            error::raise(error::cat_script, error::script_no_return);
        branch = p + (is_true() ? 0 : 1);
        return pos + 2;
    }
    if (avail > 1 && is_op_word(p + 1)) return 0;
    branch = is_true() != (which == NATIVE_IF) ? nullptr : p;
    return pos + 1;
}

// A chosen branch [branch] that starts with word [w] of exit or return, taken with no walk
// when take_return takes it: nothing before the exit can fail, and the position and
// conditional that the walk would record in the frame are gone with the exit or back as they
// were. False, nothing done, for any other branch.
[[gnu::noinline]] bool branch_exit(const cell& branch, const cell* w) {
    const cell* fn = quick_value(w);
    if (!fn || !is_exit_native(fn)) return false;
    const cell* sc = simple_spec(fn);
    if (!sc) return false;
    native_stack::check(); // as the walk's step checks it
    const cell* first;
    code b = whole_code(&branch, first);
    uint32_t j;
    return take_return(b, b.block.w1, fn, sc, j);
}

// A chosen branch [branch] of one value that is itself or a word's value: that value to
// [result], with no walk, for nothing there can fail, call or look at the position (so the
// frame need not stand for the conditional either). A branch that starts with exit or return
// may end the same way (branch_exit). False for any other branch.
ZYL_INLINE bool branch_value(const cell& branch, cell* result) {
    auto* bb = memory::buffer_of(branch.w2);
    const cell* v = reinterpret_cast<const cell*>(bb->head) + branch.w1;
    if (v + 1 != reinterpret_cast<const cell*>(bb->tail)) [[unlikely]]
        return v + 1 < reinterpret_cast<const cell*>(bb->tail) && v->type() == T_word &&
               (v->w2 == words.return_ || v->w2 == exit_symbol) && branch_exit(branch, v);
    const cell* value = v;
    if (v->type() == T_word) {
        value = quick_value(v);
        if (!value || !word_pushes(value->type())) return false;
    } else if (!is_inert(v->type())) {
        return false;
    }
    *result = *value;
    es.top = result + 1;
    return true;
}

// The conditional's chosen branch [branch] (a block) walked, its value to [result]; EV as for
// the steps.
template <bool EV> ZYL_INLINE void walk_branch(const cell& branch, cell* result) {
    root_guard keep_branch(&branch);
    es.top = result;
    if (EV) {
        walk_traced(make_code(&branch, tail_of(&branch)), result, nullptr, 0);
    } else {
        const cell* first;
        code b = whole_code(&branch, first);
        // a paren first (an operand, mostly) is stepped into directly
        walk_plain(b, result, first, [&b](uint32_t i, const cell* v) {
            return v->type() == T_paren ? expr_paren(b, i, v, false)
                                        : expr_plain(b, i, v, false, false);
        });
    }
}

// The conditional's chosen branch [branch] (a block), its value to [result]; EV as for the
// steps.
template <bool EV> ZYL_INLINE void run_branch(const cell& branch, cell* result) {
    if (!EV && branch_value(branch, result)) return;
    walk_branch<EV>(branch, result);
}

// The conditional's arguments from [k] at [pos], then its branch; EV as for the steps.
template <bool EV> ZYL_INLINE uint32_t cond_rest(const cond_state& f, uint32_t k, uint32_t pos) {
    const code& c = f.c;
    cell* result = f.result;
    cell branch;
    for (; k < f.nargs; k++) {
        const cell* v = at(c, pos);
        if (!v) plain_no_arg(&f.name, &f.fn, k);
        if (k == 1) {
            const cell* bp;
            if (uint32_t e = literal_branches(f.which, f.nargs, result, window_of(c), pos, bp)) {
                pos = e;
                if (!bp) goto none;
                branch = *bp;
                goto walk;
            }
        }
        pos = EV ? expr_traced(c, pos, v, false, false) : expr_plain(c, pos, v, false, false);
        if (slow_pending() && es.throw_code) [[unlikely]]
            return pos;
        uint8_t vt = es.top[-1].type();
        if (!error::typeset_has(block::cells_of(f.spec) + k, vt)) [[unlikely]]
            plain_expect_arg(&f.name, &f.fn, k, vt);
        if (!EV && slow_pending()) [[unlikely]]
            return cond_traced(f, k + 1, pos); // events came on during the argument
    }
    // Every argument evaluated, pushed after the condition in order.
    if (f.which == NATIVE_EITHER) {
        if (result->type() == T_unset) error::raise(error::cat_script, error::script_no_return);
        branch = result[truth(result) ? 1 : 2];
    } else if (truth(result) == (f.which == NATIVE_IF)) {
        branch = result[1];
    } else {
    none:
        *result = none_value;
        es.top = result + 1;
        return pos;
    }
walk:
    run_branch<EV>(branch, result);
    return pos;
}

[[gnu::noinline]] uint32_t cond_traced(const cond_state& f, uint32_t k, uint32_t pos) {
    return cond_rest<true>(f, k, pos);
}

// if, unless or either ([fnp], its simple spec [sc]) called by word [w] at [i], run without a
// frame, argument cells or call: the current frame stands for the native's (reports name it
// there), the condition is its cell 0 and the chosen block is walked in it. Literal blocks
// are read where they stand; other arguments are evaluated and checked as a call would.
// Events are off as it begins (its word was read with them off).
ZYL_INLINE uint32_t cond_inline(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                const cell* sc) {
    uint32_t which = fnp->w1;
    uint32_t nargs = which == NATIVE_EITHER ? 3u : 2u;
    cell* result = es.top;
    uint32_t k = 0;
    uint32_t pos = i + 1;
    // The common form: a comparison of numbers, then literal blocks, all read from one window
    // of the walk. Nothing there can fail, call or allocate (with room for the condition), so
    // the frame need not stand for the conditional before its branch.
    window win = window_of(c);
    if (pos < win.n && result + 1 < es.end) [[likely]] {
        bool moved = false;
        const cell* v = win.head + pos;
        uint32_t j = number_compare(win, pos, v, moved);
        if (!j) [[unlikely]]
            j = other_compare(win, pos, v);
        if (j) {
            // A float! comparison may have run the compare action: the window is read again
            // (comparing two numbers neither fails nor allocates, so the frame still need not
            // stand for the conditional).
            if (moved) win = window_of(c);
            // a logic!, which the loop would check
            if (!(sc->w3 & SHAPE_FIRST_LOGIC)) [[unlikely]] {
                es.top = result; // the general route from the start
            } else {
                const cell* branch; // in the window: read before anything allocates
                if (uint32_t e = literal_branches<true>(which, nargs, result, win, j, branch)) {
                    if (!branch) {
                        *result = none_value;
                        es.top = result + 1;
                        return e;
                    }
                    if (branch_value(*branch, result)) return e;
                    cond_scope saved(es.ftop - 1, *w);
                    walk_branch<false>(*branch, result);
                    return e;
                }
                // Other branches: the general route from them, the condition kept; but an
                // operator after a paren's comparison takes it as its left operand.
                const cell* next = j < win.n ? win.head + j : nullptr;
                const cell* op = next && next->type() == T_word ? peek(next) : nullptr;
                if (op && op->type() == T_op) {
                    es.top = result; // the general route from the start
                } else {
                    k = 1;
                    pos = j;
                }
            }
        }
    }
    cond_state f{c, *w, *fnp, sc->w2, which, nargs, result};
    cond_scope saved(es.ftop - 1, f.name);
    return cond_rest<false>(f, k, pos);
}

[[gnu::noinline]] uint32_t cond_form(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                     const cell* sc) {
    return cond_inline(c, i, w, fnp, sc);
}

} // namespace

// Its arguments stay as they are (no clone taking them apart), so that expr_word reaches it
// by a jump.
ZYL_NOIPA uint32_t detail::cond_step(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                     const cell* sc, bool no_infix) {
    return step_end(c, cond_inline(c, i, w, fnp, sc), no_infix);
}

namespace {

// Where a case run inline stands: its block (a copy, rooted while it runs) and its cell 0.
struct case_state {
    cell blk;
    cell* result;
};

template <bool EV> uint32_t case_from(const case_state& f, uint32_t idx, uint32_t next);

// The walk of the case block's current cells.
ZYL_INLINE code case_code(const case_state& f) {
    const uint64_t* slot = memory::slot_of(f.blk.w2);
    auto* b = reinterpret_cast<const series_buffer*>(*slot);
    return code{f.blk, static_cast<uint32_t>((b->tail - b->head) / sizeof(cell)), slot};
}

// The case's conditions from [idx] (or, [next] not 0, from the condition at [idx] evaluated
// already, its value pushed and [next] the position after it), each evaluated in the
// current frame, the action after the first true one run; its value, or none, goes to the
// case's cell 0. As the native runs them: the block is read as it stands at each condition,
// an unset condition or one with nothing after it is an error, an action that is no block is
// evaluated as one expression. Answers 0, or 1 when an exit is pending; EV as for the steps.
template <bool EV> ZYL_INLINE uint32_t case_walk(const case_state& f, uint32_t idx, uint32_t next) {
    cell* result = f.result;
    // read again only after what may change the block (a comparison inline cannot)
    code cc = case_code(f);
    for (;;) {
        if (!next) {
            if (idx >= cc.tail) break;
            const cell* v = reinterpret_cast<const cell*>(reinterpret_cast<const series_buffer*>(
                                                              *cc.slot)->head) +
                            idx;
            es.top = result;
            bool moved = false;
            if (!EV) {
                // a comparison of numbers, or a value or word's value with no operator
                // after it: pushed with no step, as the step would push it
                const window win{v - idx, cc.tail};
                next = number_compare(win, idx, v, moved);
                if (!next && idx + 1 < win.n) {
                    const cell* a = v->type() == T_word ? quick_value(v) : v;
                    const cell* n = v + 1;
                    if (a && (v->type() == T_word ? word_pushes(a->type()) : is_inert(v->type())) &&
                        n->type() != T_word) {
                        *stack::push_slot() = *a;
                        next = idx + 1;
                    }
                }
            }
            if (!next) {
                next = EV ? expr_traced(cc, idx, v, false, false)
                          : expr_plain(cc, idx, v, false, false);
                if (slow_pending()) [[unlikely]] {
                    if (es.throw_code) return 1;
                    if (!EV) return case_from<true>(f, idx, next); // events came on
                }
                moved = true;
            }
            if (moved) cc = case_code(f);
        }
        if (next >= cc.tail) error::raise(error::cat_script, error::script_need_value, &words.case_);
        if (result->type() == T_unset) error::raise(error::cat_script, error::script_no_return);
        bool matched = truth(result);
        es.top = result;
        if (!matched) {
            idx = next + 1; // the action is skipped as one value, whatever it is
            next = 0;
            continue;
        }
        const cell* a = at(cc, next);
        if (a->type() != T_block) {
            if (EV) {
                expr_traced(cc, next, a, false, false);
            } else {
                expr_plain(cc, next, a, false, false);
            }
            if (slow_pending() && es.throw_code) [[unlikely]]
                return 1;
            return 0;
        }
        cell branch = *a;
        run_branch<EV>(branch, result);
        return es.throw_code ? 1 : 0;
    }
    *result = none_value;
    es.top = result + 1;
    return 0;
}

template <bool EV> [[gnu::noinline]] uint32_t case_from(const case_state& f, uint32_t idx, uint32_t next) {
    return case_walk<EV>(f, idx, next);
}

// case ([fnp], its simple spec [sc]) called by word [w] at [i] with a literal block and no
// operator after it, run without a frame, argument cells or call, as cond_inline runs the
// conditionals: the current frame stands for the native's frame and is named case as that
// is. Anything else is the ordinary call. Events are off as it begins.
ZYL_INLINE uint32_t case_inline(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                const cell* sc) {
    window win = window_of(c);
    uint32_t pos = i + 1;
    if (pos >= win.n || win.head[pos].type() != T_block || es.top + 1 >= es.end) [[unlikely]]
        return call_plain(fnp, sc, c, pos, w, w);
    if (pos + 1 < win.n && win.head[pos + 1].type() == T_word) {
        const cell* s = peek(win.head + pos + 1);
        if (s && s->type() == T_op) return call_plain(fnp, sc, c, pos, w, w);
    }
    case_state f{win.head[pos], es.top};
    root_guard keep_block(&f.blk);
    cond_scope saved(es.ftop - 1, words.case_);
    case_walk<false>(f, f.blk.w1, 0);
    return pos + 1;
}

[[gnu::noinline]] uint32_t case_form(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                     const cell* sc) {
    return case_inline(c, i, w, fnp, sc);
}

// case_form as a whole step, as cond_step is.
ZYL_NOIPA uint32_t case_step(const code& c, uint32_t i, const cell* w, const cell* fnp,
                             const cell* sc, bool no_infix) {
    return step_end(c, case_inline(c, i, w, fnp, sc), no_infix);
}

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
    case T_set_word: return eval_set_word<EV>(c, i);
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
        // callers leave a zero divisor to the action; by -1 the answer is 0 (the smallest
        // integer would overflow)
        auto x = static_cast<int32_t>(es.top[-1].w2), y = static_cast<int32_t>(b->w2);
        es.top[-1].w2 = static_cast<uint32_t>(y == -1 ? 0 : x % y);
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
        if (op == FAST_DIVIDE || (op == FAST_REMAINDER && b->w2 == 0)) return false;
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
        w = at(c, j);
        if (!w || w->type() != T_word) return j;
        slot = peek(w);
        if (!slot || slot->type() != T_op) return j;
    }
}

template <bool EV> ZYL_INLINE uint32_t infix(const code& c, uint32_t j) {
    const cell* w = at(c, j);
    if (!w || w->type() != T_word) return j;
    const cell* slot = peek(w);
    if (!slot || slot->type() != T_op) return j;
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

[[gnu::noinline]] uint32_t expr_traced(const code& c, uint32_t i, const cell* v, bool no_infix,
                                       bool literal_functions) {
    return expr_step<true>(c, i, v, no_infix, literal_functions);
}

} // namespace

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

// The step of exit or return ([fn], its simple spec [sc]) called by word [w] at [i]:
// take_return, else the call.
[[gnu::noinline]] uint32_t return_step(const code& c, uint32_t i, const cell* w, const cell* fn,
                                       const cell* sc, bool no_infix) {
    uint32_t j;
    if (take_return(c, i, fn, sc, j)) return j;
    return call_plain_step(fn, sc, c, i + 1, w, no_infix);
}

// The step of word [w] at [i] whose value [slot] is not simply pushed: a call, mostly, which
// it enters by a jump.
[[gnu::noinline]] uint32_t expr_word(const code& c, uint32_t i, const cell* w, const cell* slot,
                                     bool no_infix) {
    uint8_t t = slot->type();
    if (t == T_native || t == T_action || t == T_function) {
        native_stack::check();
        if (const cell* sc = simple_spec(slot)) {
            if (t == T_native && slot->w1 <= NATIVE_EITHER && es.ftop > es.fbottom &&
                !es.ftop[-1].form_symbol)
                return cond_step(c, i, w, slot, sc, no_infix);
            if (t == T_native && slot->w1 == NATIVE_CASE && es.ftop > es.fbottom &&
                !es.ftop[-1].form_symbol) [[unlikely]]
                return case_step(c, i, w, slot, sc, no_infix);
            if (is_exit_native(slot)) return return_step(c, i, w, slot, sc, no_infix);
            if (t == T_function) return func_step(slot, sc, c, i + 1, w, no_infix);
            if (t == T_action) [[unlikely]] {
                if (slot->w1 == A_select - 1) return select_step(c, i, w, slot, sc, no_infix);
                if (slot->w1 == A_pick - 1) return pick_step(c, i, w, slot, sc, no_infix);
                if (slot->w1 == A_put - 1) return put_step(c, i, w, slot, sc, no_infix);
            }
            return call_plain_step(slot, sc, c, i + 1, w, no_infix);
        }
    } else if (t == T_routine) {
        native_stack::check();
        if (const cell* sc = simple_spec(slot))
            return call_plain_step(slot, sc, c, i + 1, w, no_infix);
    }
    return expr_word_rest(c, i, w, slot, no_infix);
}

namespace {

// expr_set_word of any other value.
[[gnu::noinline]] uint32_t set_word_rest(const code& c, uint32_t i, bool no_infix) {
    return step_end(c, eval_set_word<false>(c, i), no_infix);
}

// The step of set-word [v] at [i] whose value starts with a call of [a], the value of the
// word [value] there (its word is read already), then step_end unless [no_infix]. A select
// or pick that lookup_call answers cannot fail and has no operator after it: its value is
// stored at once, with no frame, where a slot takes it (an unset one raises in the frame).
[[gnu::noinline]] uint32_t set_word_call(const code& c, uint32_t i, const cell* v,
                                         const cell* value, const cell* a, bool no_infix) {
    if (is_lookup(a)) {
        native_stack::check(); // as the call checks it
        uint32_t j;
        const cell* r = lookup_room() ? lookup_call(c, i + 1, a, j) : nullptr;
        if (r && r->type() != T_unset) {
            if (cell* slot = context::store_slot(v, v->w1)) {
                *slot = *r;
                stack::push(slot);
                return j;
            }
        }
    } else if (a->type() == T_function) {
        // A number function's value, when no operator after the call takes it, is stored at
        // once too.
        const cell* sc = simple_spec(a);
        cell r;
        uint32_t j;
        const cell* ow;
        if (sc && !may_be_number_call(sc)) {
            // no number function: the call as expr_word makes it, its spec read already
            stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
            stack::push(v);
            native_stack::check();
            j = func_call_step(a, sc, c, i + 2, value, false);
            return step_end(c, set_word_end(c, i, j), no_infix);
        }
        if (sc && number_call(a, sc, c, i + 2, r, j) && !op_at(c, j, ow)) {
            if (cell* slot = context::store_slot(v, v->w1)) {
                *slot = r;
                stack::push(slot);
                return j;
            }
        }
    }
    stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
    stack::push(v);
    return step_end(c, set_word_end(c, i, expr_word(c, i + 1, value, a, false)), no_infix);
}

// The step of the set-word at [i] (eval_set_word with events off, then step_end unless
// [no_infix]). Each common value goes on by a jump that saves no registers: a number to
// int_set or num_set, which end the step themselves, a call to set_word_call.
[[gnu::noinline]] uint32_t expr_set_word(const code& c, uint32_t i, bool no_infix) {
    const window cw = window_of(c);
    if (i + 1 < cw.n) {
        const cell* v = cw.head + i;
        const cell* value = v + 1;
        if (value->type() == T_integer) return int_set(c, i, v, value, no_infix);
        if (value->type() == T_word) {
            const cell* a = quick_value(value);
            if (a && a->type() == T_integer) return int_set(c, i, v, a, no_infix);
            if (a && a->type() == T_float_) return num_set(c, i, v, a, i + 2, no_infix);
            if (a && !word_pushes(a->type())) return set_word_call(c, i, v, value, a, no_infix);
        }
        // a float! is stored as it stands (with its flags) when nothing follows
        if (value->type() == T_float_) return num_set(c, i, v, value, i + 2, no_infix);
    }
    return set_word_rest(c, i, no_infix);
}

// The step of path [v] at [i].
[[gnu::noinline]] uint32_t expr_path(const code& c, uint32_t i, const cell* v, bool no_infix) {
    cell p = *v;
    return step_end(c, path_expr(&p, c, i + 1, false, nullptr), no_infix);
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
            w = at(c, j);
            if (!w || w->type() != T_word) return j;
            slot = peek(w);
            if (!slot || slot->type() != T_op) return j;
            return infix_plain_at(c, j, w, slot);
        }
        int32_t r;
        if (!int_fast_op(code, x, y, r)) [[unlikely]]
            return infix_plain_at(c, j, w, slot);
        *a = cell{T_integer, 0, static_cast<uint32_t>(r), 0};
        j += 2;
        w = at(c, j);
        if (!w || w->type() != T_word) return j;
        slot = peek(w);
        if (!slot || slot->type() != T_op) return j;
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
    const cell* w = at(c, j);
    if (!w || w->type() != T_word) return j;
    const cell* slot = peek(w);
    if (!slot || slot->type() != T_op) return j;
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

namespace {

// The pass frame of run_pass, marked by the first pass.
ZYL_INLINE void pass_frame(const call_frame* loop) {
    es.top = es.base;
    if (es.ftop - 1 == loop) {
        cell body = frame_word(es.body_symbol);
        stack::mark(&body, frame_bits(MARK_EVAL));
    }
}

// The truth of loop condition [block] when it is a comparison of two numbers that needs no
// pass (see while_passes), else -1.
ZYL_INLINE int32_t condition_truth(const cell* block) {
    const series_buffer* b = memory::buffer_of(block->w2);
    const auto* p = reinterpret_cast<const cell*>(b->head) + block->w1;
    if (p + 3 != reinterpret_cast<const cell*>(b->tail) || slow_pending()) return -1;
    // the pass would mark its frame and push the value: so near the stacks' ends it raises
    if (es.ftop == es.fend || es.end - es.top < 8) return -1;
    if (p[1].type() != T_word) return -1;
    const cell* op = peek(p + 1);
    if (!op || op->type() != T_op) return -1;
    int32_t code = fast_op_code(op);
    const cell* x = plain_number(p);
    const cell* y = plain_number(p + 2);
    if (code < FAST_COMPARE || !x || !y) return -1;
    if (x->type() == T_integer && y->type() == T_integer)
        return actions::int_truth(code - FAST_COMPARE, static_cast<int32_t>(x->w2),
                                  static_cast<int32_t>(y->w2));
    cell t = *x;
    float_num_op(t, code, y); // a comparison always runs inline
    return static_cast<int32_t>(t.w1);
}

// run_pass, inline for the loops here.
ZYL_INLINE void pass_in(const call_frame* loop, const cell* block) {
    pass_frame(loop);
    if (events_on()) [[unlikely]] {
        walk_traced(make_code(block, tail_of(block)), es.base, nullptr, 0);
        return;
    }
    const cell* first;
    code c = whole_code(block, first); // one read of the buffer for the walk and its start
    walk_plain(c, es.base, first);
}

// run_pass_plain, inline for the loops here.
ZYL_INLINE void pass_plain(const call_frame* loop, const cell* block) {
    pass_frame(loop);
    const cell* first;
    code c = whole_code(block, first);
    walk_plain(c, es.base, first);
}

} // namespace

void run_pass(const call_frame* loop, const cell* block) { pass_in(loop, block); }

int32_t while_passes(const call_frame* loop, const cell* cond, const cell* body) {
    for (;;) {
        int32_t t = condition_truth(cond);
        if (t <= 0) return t;
        pass_plain(loop, body); // the condition found the slow-path word clear
        if (es.throw_code) [[unlikely]]
            return 1;
    }
}

void run_pass_plain(const call_frame* loop, const cell* block) { pass_plain(loop, block); }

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
