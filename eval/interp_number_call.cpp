// eval/interp_number_call.cpp: calls of number functions: a function whose body is one run
// of inline number operators (`x + 1`, `x * 2`, `a * b + c`), computed from its arguments
// with no frame, push or walk.
//
// Nothing in such a call can fail, call, allocate or look at the stacks: its arguments are
// literals or words' values, its operands literals, its arguments or words' values, and each
// operator one that runs inline. So the call's value is all it leaves, and the frames it would
// have taken are not needed; a call where anything else holds (an argument of another kind or
// type, an operator that would overflow or fail, stacks or roots too near their ends for the
// frames it would take) runs as an ordinary call, which gives what it always gave.
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"

namespace zyl::interp::detail {

namespace {

constexpr uint32_t MOST_ARGS = 4;

// The number operand [p] of a body whose function context is [ctx] and whose arguments are
// [args] (the first [nargs] cells of the call's frame): a literal, an argument, or another
// word's value; null when it is no number.
ZYL_INLINE const cell* operand(const cell* p, node_id ctx, const cell* args, uint32_t nargs) {
    if (p->type() == T_word && p->w1 == ctx) {
        uint32_t index = p->w3;
        p = index < nargs ? args + index : nullptr; // a refinement or local is no number
    } else if (p->type() == T_word) {
        p = peek(p);
    }
    return p && is_number(p->type()) ? p : nullptr;
}

// Whether the body [head] .. [head] + [n] cannot be a number run whatever values its words
// hold: the operators stand at odd positions, as words of other contexts.
bool opaque_body(const cell* head, uint32_t n, node_id ctx) {
    if (n % 2 == 0) return true;
    for (uint32_t j = 0; j < n; j++) {
        uint8_t t = head[j].type();
        if (j % 2) {
            if (t != T_word || head[j].w1 == ctx) return true;
        } else if (t != T_word && !is_number(t)) {
            return true;
        }
    }
    return false;
}

// The first look at function [fn] ([sc] its simple spec) as a number function: marks the
// spec as looked at, and as opaque when no values could make its body a number run or the
// function could never run as one. Answers whether it is opaque.
[[gnu::noinline, gnu::cold]] bool first_look(const cell* fn, const cell* sc) {
    // A put-off body copy is looked at once a call has completed it.
    if (function::body_deferred(fn)) return true;
    node_id ctx = fn->w1;
    const cell* body = function::series_cell(fn, function::FN_BODY);
    bool opaque = (fn->header & (FUNC_TRACE | FUNC_NO_TRACE | FUNC_LIBRARY)) ||
                  (sc->w3 & SHAPE_FIXED_MASK) > MOST_ARGS || !ctx ||
                  !(context::cell_of(ctx)->header & CTX_STACK_VALUES) ||
                  function::series_cell(fn, function::FN_CODE)->type() == T_integer ||
                  body->type() != T_block;
    if (!opaque) {
        const series_buffer* bb = memory::buffer_of(body->w2);
        auto bn = static_cast<uint32_t>((bb->tail - bb->head) / sizeof(cell));
        opaque = body->w1 >= bn ||
                 opaque_body(reinterpret_cast<const cell*>(bb->head) + body->w1, bn - body->w1,
                             ctx);
    }
    const_cast<cell*>(sc)->w3 |= SHAPE_CHECKED | (opaque ? SHAPE_OPAQUE : 0);
    return opaque;
}

// A body that stopped the run at a word of another context holding a function, or holding no
// operator where one must stand: it calls, and will while those words keep their values, so
// it is not looked at again (the mark costs only speed, never a result).
[[gnu::noinline, gnu::cold]] bool calls_in_body(const cell* sc) {
    const_cast<cell*>(sc)->w3 |= SHAPE_OPAQUE;
    return false;
}

// Whether the value [v] of a body word stands for a call.
ZYL_INLINE bool is_call(const cell* v) {
    return v && is_callable(v->type());
}

} // namespace

bool number_call(const cell* fn, const cell* sc, const code& c, uint32_t pos, cell& out,
                 uint32_t& next) {
    uint32_t shape = sc->w3;
    if (!(shape & SHAPE_CHECKED) && first_look(fn, sc)) return false;
    uint32_t nargs = shape & SHAPE_FIXED_MASK;
    node_id ctx = fn->w1;
    if ((fn->header & (FUNC_TRACE | FUNC_NO_TRACE | FUNC_LIBRARY)) || is.compiled ||
        nargs > MOST_ARGS)
        return false;
    // The frames, cells and roots that the call (and a set-word or operator around it) takes,
    // with room to spare: near their ends the ordinary call raises as it always did.
    uint32_t cells = nargs + shape_last(shape) + 8;
    if (!room_for(4, cells, 4) || native_stack::stack_pointer() < native_stack::limit + 4096)
        return false;
    // The arguments: each a literal or a word's value with no operator after it, of a type
    // the function takes.
    cell args[MOST_ARGS];
    const window cw = window_of(c);
    if (pos + nargs > cw.n) return false;
    for (uint32_t k = 0; k < nargs; k++, pos++) {
        const cell* v = plain_value(cw.head + pos);
        if (!v) return false;
        if (!arg_taken(sc->w2, k, v->type())) return false;
        args[k] = *v;
        if (op_in(cw, pos + 1)) return false;
    }
    const cell* body = function::series_cell(fn, function::FN_BODY);
    if (body->type() != T_block) return false; // a put-off body copy too
    const series_buffer* bb = memory::buffer_of(body->w2);
    auto bn = static_cast<uint32_t>((bb->tail - bb->head) / sizeof(cell));
    if (body->w1 >= bn) return false;
    const cell* head = reinterpret_cast<const cell*>(bb->head) + body->w1;
    uint32_t n = bn - body->w1;
    // The body: an operand, then operators that run inline, each with its operand.
    const cell* a = operand(head, ctx, args, nargs);
    if (!a) return head->type() == T_word && head->w1 != ctx && is_call(peek(head)) ? calls_in_body(sc) : false;
    cell x = *a;
    for (uint32_t j = 1; j < n; j += 2) {
        const cell* s =
            head[j].type() != T_word || head[j].w1 == ctx ? nullptr : peek(head + j);
        if (s && s->type() != T_op) return calls_in_body(sc);
        if (!s || !is_number(x.type()) || j + 1 == n)
            return false;
        int32_t code = fast_op_code(s);
        const cell* b = operand(head + j + 1, ctx, args, nargs);
        if (code == FAST_NONE || !b || !num_op(x, code, b)) return false;
    }
    out = x;
    next = pos;
    return true;
}

uint32_t number_call_operand(const code& c, uint32_t j, const cell* op, const cell* f, cell& x) {
    int32_t code = fast_op_code(op);
    if (code == FAST_NONE || !is_number(x.type())) return 0;
    const cell* sc = simple_spec(f);
    cell b;
    uint32_t next;
    if (!sc || !may_be_number_call(sc) || !number_call(f, sc, c, j + 2, b, next)) return 0;
    // a comparison's logic! is no operand of an inline operator
    return is_number(b.type()) && num_op(x, code, &b) ? next : 0;
}

} // namespace zyl::interp::detail
