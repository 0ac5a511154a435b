// eval/interp_set.cpp: set-words and set-paths: name: value and path: value, and the number
// runs and look-ups that store their value with no frame.
//
// The general route is eval_set_word: the value evaluated in a frame named by the set-word,
// then word::assign. int_set, num_set and set_word_call store at once what needs no frame (a
// number run, a look-up, a number function's value) and must store and push exactly what that
// route would; anything they do not take goes on from the point where they stop, in the frame
// the general route would have marked (tests/eval_paths.py holds them equal).
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/float.h"
#include "datatypes/word.h"
#include "eval/interp.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"

namespace zyl::interp {

using namespace detail;

namespace {

// The expression at [i]; EV as for the steps.
template <bool EV>
ZYL_INLINE uint32_t expr_in(const code& c, uint32_t i, bool no_infix, bool literal_functions) {
    return EV ? expr_traced(c, i, at(c, i), no_infix, literal_functions)
              : expr_plain(c, i, at(c, i), no_infix, literal_functions);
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
        const cell* s = w ? op_of(w) : nullptr;
        if (!s) return j;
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

} // namespace

template <bool EV> [[gnu::noinline]] uint32_t detail::set_word_at(const code& c, uint32_t i) {
    return eval_set_word<EV>(c, i);
}
template uint32_t detail::set_word_at<false>(const code&, uint32_t);
template uint32_t detail::set_word_at<true>(const code&, uint32_t);

// path: value. The value is evaluated in a frame named set-path, then stored through the path.
uint32_t detail::eval_set_path(const code& c, uint32_t i) {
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

// The step of set-word [v] at [i] whose value is [a], a word's or an o/f field's value that
// pushes as it is, read already. With no operator after it nothing can fail: the value is
// stored at once where a slot takes it, unless the frame and its two cells would not fit
// (marking it then raises the overflow where it was).
[[gnu::noinline]] uint32_t read_set(const code& c, uint32_t i, const cell* v, const cell* a,
                                    bool no_infix) {
    const cell* w;
    if (!op_at(c, i + 2, w) && es.ftop != es.fend && es.top + 2 < es.end) {
        if (cell* slot = context::store_slot(v, v->w1)) {
            cell x = *a; // [a] may be the slot itself
            *slot = x;
            *es.top++ = x; // the room is there: tested above
            return i + 2;
        }
    }
    return set_word_rest(c, i, no_infix);
}

// The step of set-word [v] at [i] whose value is the path [p]: read_set of an o/f field that
// read_field reads, else the general step, the path read as its step reads it.
[[gnu::noinline]] uint32_t path_set(const code& c, uint32_t i, const cell* v, const cell* p,
                                    bool no_infix) {
    if (const cell* a = read_field(p)) return read_set(c, i, v, a, no_infix);
    stack::mark(v, frame_bits(MARK_INTERP_NATIVE));
    stack::push(v);
    uint32_t j = step_end(c, path_read(p, c, i + 2), false);
    return step_end(c, set_word_end(c, i, j), no_infix);
}

// The step of the set-word at [i] (eval_set_word with events off, then step_end unless
// [no_infix]). Each common value goes on by a jump that saves no registers: a number to
// int_set or num_set, which end the step themselves, a call to set_word_call.
} // namespace

[[gnu::noinline]] uint32_t detail::expr_set_word(const code& c, uint32_t i, bool no_infix) {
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
            if (a) return read_set(c, i, v, a, no_infix);
        } else if (value->type() == T_path) {
            return path_set(c, i, v, value, no_infix);
        }
        // a float! is stored as it stands (with its flags) when nothing follows
        if (value->type() == T_float_) return num_set(c, i, v, value, i + 2, no_infix);
    }
    return set_word_rest(c, i, no_infix);
}

} // namespace zyl::interp
