// eval/interp_numbers.h: the inline number operators: integer and float! arithmetic and
// comparisons that the evaluator's forms compute with no frame, push or call.
//
// Each must give what the operator's action gives, or decline before anything is done: an
// operator that would overflow, fail, allocate or call (an integer overflow, a remainder by
// zero, two integers divided, a remainder of floats, an operand of any other kind) ends a run
// with its left operand the value so far, and the general route (the operator's call) goes
// on from there. tests/eval_paths.py holds the two equal.
#pragma once

#include <cstdint>

#include "datatypes/float.h"
#include "datatypes/registry.h"
#include "eval/fast_paths.h"
#include "eval/interp_internal.h"
#include "runtime/platform/native_stack.h"

namespace zyl::interp::detail {

// Operators whose integer cases run inline: no frame, no call spec walk.
enum fast_op : int32_t {
    FAST_NONE = -1,
    FAST_ADD = 0, // codes 0-2 are those of actions::fast_arith_on_stack
    FAST_SUBTRACT = 1,
    FAST_MULTIPLY = 2,
    FAST_REMAINDER = 3,
    FAST_DIVIDE = 4, // inline only with a float! operand
    FAST_COMPARE = 16, // plus the comparison code of actions::fast_compare_on_stack
};

// The actions an operator runs inline, each with its fast code: one list, from which both the
// code of an operator and int_arith's one dispatch are made.
#define ZYL_FAST_ACTIONS(X)                                                                     \
    X(A_add, FAST_ADD)                                                                          \
    X(A_subtract, FAST_SUBTRACT)                                                                \
    X(A_multiply, FAST_MULTIPLY)                                                                \
    X(A_remainder, FAST_REMAINDER)                                                              \
    X(A_divide, FAST_DIVIDE)

// The fast code of action [action] (its number, from 1) as an operator's source, or FAST_NONE.
ZYL_INLINE int32_t action_op_code(uint32_t action) {
    switch (action) {
#define ZYL_CODE_OF(a, code) \
    case a: return code;
        ZYL_FAST_ACTIONS(ZYL_CODE_OF)
#undef ZYL_CODE_OF
    default: return FAST_NONE;
    }
}
// The fast code of operator [op] (made from add, subtract, multiply, remainder, divide or a
// comparison native), or FAST_NONE.
ZYL_INLINE int32_t fast_op_code(const cell* op) {
    uint8_t source = op::source_type(op);
    if (source == T_action) return action_op_code(op->w1 + 1);
    // equal? not-equal? strict-equal? lesser? greater? lesser-or-equal? greater-or-equal?
    static constexpr int8_t compare_codes[] = {0, 1, 2, 3, 5, 4, 6};
    uint32_t n = op->w1 + 1;
    if (source != T_native || n < 25 || n > 31) return FAST_NONE;
    return FAST_COMPARE + compare_codes[n - 25];
}

// [p] [code] [q] into [r] for an integer operator that is not a comparison: false when the
// action must run instead (an overflow gives a float!, a zero divisor is the action's error,
// two integers divided make whatever the action makes).
ZYL_INLINE bool int_fast_op(int32_t code, int32_t p, int32_t q, int32_t& r) {
    switch (code) {
    case FAST_ADD: return !__builtin_add_overflow(p, q, &r);
    case FAST_SUBTRACT: return !__builtin_sub_overflow(p, q, &r);
    case FAST_MULTIPLY: return !__builtin_mul_overflow(p, q, &r);
    case FAST_REMAINDER:
        if (q == 0 || (q == -1 && p == INT32_MIN)) return false; // the action's error
        r = p % q;
        return true;
    default: return false;
    }
}

// [x] [s] [y] into [r] for an op! [s] whose source is an action: true ([r] not to be used) unless
// int_fast_op runs it inline.
ZYL_INLINE bool int_arith(const cell* s, int32_t x, int32_t y, int32_t& r) {
    switch (s->w1 + 1) {
#define ZYL_ARITH_OF(a, code) \
    case a: return !int_fast_op(code, x, y, r);
        ZYL_FAST_ACTIONS(ZYL_ARITH_OF)
#undef ZYL_ARITH_OF
    default: return true;
    }
}
// Integer [x] (a value pushed or about to be) and the inline integer operators after it from
// [j] of [c]: add, subtract and multiply without overflow, remainder by anything but zero
// (nor the smallest integer by -1, which overflows), each with an integer literal or a word's
// integer value on the right. Answers where they end, [x] the value so far, [op] the operator
// there that does not run inline (its word in [w]), or null when no operator follows. With
// LAST_COMPARE a comparison of two integers with nothing after it runs inline too: [x] is then
// its truth (1 or 0), [logic] is set, and it ends there as at the end of the walk.
// [right], when given, takes the right operand of [op] as int_run saw it (a word's value read),
// or null when it has none.
// The window [cw] is the walk's, read since the last allocation (nothing here allocates).
template <bool LAST_COMPARE = false>
ZYL_INLINE uint32_t int_run(const window& cw, uint32_t j, int32_t& x, const cell*& w,
                            const cell*& op, bool* logic = nullptr,
                            const cell** right = nullptr) {
    op = nullptr;
    for (;;) {
        w = j < cw.n ? cw.head + j : nullptr;
        const cell* s = w ? op_of(w) : nullptr;
        if (!s) return j;
        const cell* b = j + 1 < cw.n ? cw.head + j + 1 : nullptr;
        if (b && b->type() == T_word) b = peek(b);
        int32_t r; // x stays the left operand until the operator is done
        bool over = !b || b->type() != T_integer;
        if (!over) {
            auto y = static_cast<int32_t>(b->w2);
            if (op::source_type(s) == T_action) {
                over = int_arith(s, x, y, r);
            } else {
                int32_t code = fast_op_code(s);
                if (LAST_COMPARE && code >= FAST_COMPARE && j + 2 >= cw.n) {
                    x = actions::int_truth(code - FAST_COMPARE, x, y);
                    *logic = true;
                    w = nullptr;
                    return j + 2;
                }
                over = true; // comparisons and the rest
            }
        }
        if (over) {
            op = s;
            if (right) *right = b;
            return j;
        }
        x = r;
        j += 2;
    }
}
// int_run on the window of [c], read here.
template <bool LAST_COMPARE = false>
ZYL_INLINE uint32_t int_run(const code& c, uint32_t j, int32_t& x, const cell*& w,
                            const cell*& op, bool* logic = nullptr,
                            const cell** right = nullptr) {
    return int_run<LAST_COMPARE>(window_of(c), j, x, w, op, logic, right);
}

// {== Number chains
//
// A run of inline operators over numbers, computed with no frame, push or call: each operand
// a literal, a word's value or a paren that holds such a run and nothing else. Nothing in a
// run can fail, allocate or call; an operator that would (an integer overflow, a remainder by
// zero, two integers divided, a remainder of floats, an operand of any other kind) ends it
// before it runs, its left operand the value so far, and the general path goes on from there
// as it would have.

// The number [p] evaluates to with nothing else read (a literal or a word's value), or null.
ZYL_INLINE const cell* plain_number(const cell* p) {
    if (p->type() == T_word) p = peek(p);
    return p && is_number(p->type()) ? p : nullptr;
}

// [x] [code] [b] for a float! [x] or [b] (the other a number) as the actions compute it: sums,
// differences, products and quotients in double precision (a zero divisor gives an infinity
// or NaN), orderings by IEEE rules (a NaN orders with nothing, as compare has it), equality
// by compare itself. False, [x] unchanged, for a remainder.
ZYL_INLINE bool float_num_op(cell& x, int32_t code, const cell* b) {
    auto as_double = [](const cell* n) {
        return n->type() == T_integer ? double(static_cast<int32_t>(n->w2)) : float_::get(n);
    };
    double p = as_double(&x), q = as_double(b);
    bool t;
    switch (code) {
    case FAST_ADD: x = float_::make_value(p + q); return true;
    case FAST_SUBTRACT: x = float_::make_value(p - q); return true;
    case FAST_MULTIPLY: x = float_::make_value(p * q); return true;
    case FAST_DIVIDE: x = float_::make_value(p / q); return true;
    case FAST_REMAINDER: return false;
    case FAST_COMPARE + 3: t = p < q; break;
    case FAST_COMPARE + 4: t = p <= q; break;
    case FAST_COMPARE + 5: t = p > q; break;
    case FAST_COMPARE + 6: t = p >= q; break;
    default: t = actions::finish_compare_here(code - FAST_COMPARE, &x, b);
    }
    x = cell{T_logic, t ? 1u : 0u, 0, 0};
    return true;
}

// [x] [code] [b] for numbers [x] and [b] (code not FAST_NONE) into [x]: false, [x] unchanged,
// when the operator must run as a call.
ZYL_INLINE bool num_op(cell& x, int32_t code, const cell* b) {
    if (x.type() != T_integer || b->type() != T_integer) return float_num_op(x, code, b);
    auto p = static_cast<int32_t>(x.w2), q = static_cast<int32_t>(b->w2);
    if (code >= FAST_COMPARE) {
        x = cell{T_logic, actions::int_truth(code - FAST_COMPARE, p, q) ? 1u : 0u, 0, 0};
        return true;
    }
    int32_t r;
    if (!int_fast_op(code, p, q, r)) return false;
    x = cell{T_integer, 0, static_cast<uint32_t>(r), 0};
    return true;
}

// The value of paren [p] into [out] when it holds a run of numbers and inline operators with
// no paren in it, and nothing else; false when it must be walked. It refuses too when the
// stacks or roots are so near their ends that walking it would overflow them.
ZYL_INLINE bool paren_number(const cell* p, cell& out);

// The inline operators from [j] of window [cw] on [x] (a number, or the logic! of a
// comparison, after which the run ends): answers where they end, [x] the value so far, [op]
// the operator there that does not run inline (its word in [w]), or null when none follows
// ([w] then what is there, null at the end). [PARENS]: a paren operand may hold a run.
template <bool PARENS = true>
ZYL_INLINE uint32_t num_run(const window& cw, uint32_t j, cell& x, const cell*& w,
                            const cell*& op) {
    op = nullptr;
    for (;;) {
        w = j < cw.n ? cw.head + j : nullptr;
        const cell* s = w ? op_of(w) : nullptr;
        if (!s) return j;
        op = s;
        if (!is_number(x.type()) || j + 1 >= cw.n) return j;
        int32_t code = fast_op_code(s);
        if (code == FAST_NONE) return j;
        const cell* b = cw.head + j + 1;
        cell pv;
        if (PARENS && b->type() == T_paren) {
            if (!paren_number(b, pv) || !is_number(pv.type())) return j;
            b = &pv;
        } else if (!(b = plain_number(b))) {
            return j;
        }
        if (!num_op(x, code, b)) return j;
        op = nullptr;
        j += 2;
    }
}

ZYL_INLINE bool paren_number(const cell* p, cell& out) {
    // the frames, cells and roots that a walk of it takes, with room to spare
    if (!room_for(4, 16, 4)) return false;
    const window pw = buffer_window(memory::buffer_of(p->w2));
    if (p->w1 >= pw.n) return false;
    const cell* a = plain_number(pw.head + p->w1);
    if (!a) return false;
    native_stack::check(); // as the walk checks it
    out = *a;
    const cell* w;
    const cell* op;
    num_run<false>(pw, p->w1 + 1, out, w, op);
    return !w; // the run is all it holds
}

} // namespace zyl::interp::detail
