// eval/interp_pure.cpp: pure calls: a call of a function that, as far as it goes, only reads
// and computes.
//
// The call's arguments, and its body with every call and conditional in it, are evaluated here
// from the cells as they stand, with no frame, push or walk: literals, words' values (a
// get-word's too, so that a function passed as an argument is called through its parameter as
// by its own name), parens, inline number operators, if, unless and either with literal blocks,
// add, subtract and multiply, and calls of functions the same way. Nothing here writes,
// allocates, runs run-time code or raises, so nothing that a program or a tracer could see
// happens before the value is known. When anything else stands in the way (another value or
// call, an operator that would overflow or fail, anything that would be an error, stacks too
// near their ends for what the ordinary call would take), the evaluation stops with nothing
// done and the call runs the ordinary way from its start, which gives what it always gave.
//
// A function whose body stopped an evaluation other than for room is marked impure (the mark
// costs only speed), and so is every function whose body calls it, as evaluations meet it.
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"

#include <algorithm>
#include <cstdint>

namespace zyl::interp::detail {

uintptr_t pure_limit = ~uintptr_t(0);

namespace {

// What the ordinary evaluation takes for one form at most (a call, a conditional, a paren, or
// an operator or add, subtract or multiply whose operand is evaluated), each counted as if it
// went the general way: frames, argument cells (a call's arguments and locals included),
// interpreter roots and native stack bytes.
constexpr int32_t FORM_FRAMES = 2;
constexpr int32_t FORM_ROOTS = 4;
// The most argument and local cells of a function called here.
constexpr uint32_t MOST_VALUES = 16;
constexpr int32_t FORM_CELLS = 6 + MOST_VALUES;
#if defined(__SANITIZE_ADDRESS__)
constexpr intptr_t FORM_STACK = intptr_t(32) << 10;
#else
constexpr intptr_t FORM_STACK = intptr_t(16) << 10;
#endif
// Native stack kept free below the evaluation here, whatever the count says.
constexpr uintptr_t STACK_SPARE = uintptr_t(256) << 10;

// A function's call in the evaluation: the cells its frame would hold (arguments, /local,
// locals), which its context's words read. The caller's own code is the level with no
// context, where every word reads as it always does.
struct level {
    const level* up;
    node_id ctx;
    const cell* values;
    uint32_t count;
    cell* spec; // the function's spec cell, marked when its body stops the evaluation
};

// The forms the ordinary evaluation would still have room for. request_interrupt (a signal
// handler) makes it far below zero, so that the evaluation stops at its next form as for room
// and the ordinary call takes the interrupt. A take or give under way may write its count
// back over that: interrupt_stuck then lets the handler note it again.
int32_t forms_left;
constexpr int32_t INTERRUPTED_FORMS = INT32_MIN / 2;
cell* stopped_spec; // the spec to mark impure when the evaluation stops
bool stopped_for_room;

ZYL_INLINE bool take() {
    if (--forms_left >= 0) [[likely]]
        return true;
    stopped_for_room = true;
    return false;
}
ZYL_INLINE void give() { forms_left++; }

// Stops the evaluation for what level [lv]'s code holds: answers 0, the position of a stop.
[[gnu::noinline, gnu::cold]] uint32_t stop(const level& lv) {
    if (!stopped_spec) stopped_spec = lv.spec;
    return 0;
}

// The value slot that word [w] reads in [lv] (the word after an expression as the walk's
// look-ahead reads it when [look_ahead]), or null. A word of a context that a level here
// runs reads that level's cells, as it would read its frame; any other word reads as it
// always does.
ZYL_INLINE const cell* word_slot(const cell* w, const level& lv, bool look_ahead) {
    node_id ctx = w->w1;
    if (ctx != context::global_node) {
        for (const level* l = &lv; l->ctx; l = l->up) {
            if (l->ctx == ctx) {
                uint32_t k = w->w3;
                return k < l->count ? l->values + k : nullptr;
            }
        }
    }
    return look_ahead ? peek(w) : quick_value(w);
}

// The fast code of add, subtract or multiply ([fn], an action) called with its two
// arguments, else FAST_NONE.
ZYL_INLINE int32_t arith_code(const cell* fn) {
    const cell* sc = simple_spec(fn);
    if (!sc || (sc->w3 & SHAPE_FIXED_MASK) != 2) return FAST_NONE;
    int32_t code = action_op_code(fn->w1 + 1);
    return code >= FAST_ADD && code <= FAST_MULTIPLY ? code : FAST_NONE;
}

// The position after the literal blocks of conditional [which] whose condition ends at
// [pos], or 0 when they are not there.
ZYL_INLINE uint32_t blocks_end(const cell* head, uint32_t n, uint32_t pos, uint32_t which) {
    uint32_t end = pos + (which == NATIVE_EITHER ? 2 : 1);
    if (end > n || head[pos].type() != T_block ||
        (which == NATIVE_EITHER && head[pos + 1].type() != T_block))
        return 0;
    return end;
}

// Whether a word of context [ctx] reads a function's frame (other than through a level here):
// a plan cannot tell its value in advance.
ZYL_INLINE bool of_frame(node_id ctx) {
    return ctx != context::global_node && ctx != 0 &&
           (context::cell_of(ctx)->header & CTX_STACK_VALUES);
}

// The op! that the word at [j] holds, which would take the value before it as its left
// operand; else null.
ZYL_INLINE const cell* op_after(const cell* head, uint32_t n, uint32_t j, const level& lv) {
    if (j >= n || head[j].type() != T_word) return nullptr;
    const cell* s = word_slot(head + j, lv, true);
    return s && s->type() == T_op ? s : nullptr;
}

uint32_t complex(const cell* head, uint32_t n, uint32_t i, const level& lv, cell& out);

// The value at [i] into [out] when it is a literal or a word's value pushed as it is: the
// position after it, else 0 ([out] unchanged).
ZYL_INLINE uint32_t plain(const cell* head, uint32_t i, const level& lv, cell& out) {
    const cell* v = head + i;
    uint8_t t = v->type();
    if (t == T_word) {
        const cell* s = word_slot(v, lv, false);
        if (!s || !word_pushes(s->type())) return 0;
        v = s;
    } else if (t == T_get_word) {
        // the value as it stands, a function too: how a function is passed to another
        const cell* s = word_slot(v, lv, false);
        if (!s || s->type() == T_unset) return 0;
        v = s;
    } else if (!is_inert(t)) {
        return 0;
    }
    out = *v;
    return i + 1;
}

// The expression at [i]: its value, then the operators after it, each with the value after
// it as its right operand. Answers the position after it, 0 when the evaluation stops.
ZYL_INLINE uint32_t expr(const cell* head, uint32_t n, uint32_t i, const level& lv, cell& out) {
    uint32_t j = plain(head, i, lv, out);
    if (!j && !(j = complex(head, n, i, lv, out))) return 0;
    while (const cell* op = op_after(head, n, j, lv)) {
        int32_t code = fast_op_code(op);
        if (code == FAST_NONE || !is_number(out.type()) || j + 1 >= n) return stop(lv);
        cell r;
        uint32_t k = plain(head, j + 1, lv, r);
        if (!k) {
            // the operator's frame stands while its operand is evaluated
            if (!take() || !(k = complex(head, n, j + 1, lv, r))) return 0;
            give();
        }
        if (!is_number(r.type()) || !num_op(out, code, &r)) return stop(lv);
        j = k;
    }
    return j;
}

// The value of block or paren [b] walked from its index (its last expression's) into [out]:
// 1, or 0 when the evaluation stops.
ZYL_INLINE uint32_t walk(const cell* b, const level& lv, cell& out) {
    const window w = buffer_window(memory::buffer_of(b->w2));
    uint32_t i = b->w1;
    if (i >= w.n) return stop(lv); // an empty walk gives unset
    do {
        i = expr(w.head, w.n, i, lv, out);
        if (!i) return 0;
    } while (i < w.n);
    return 1;
}

// The spec cell of function [fn] when its calls may run here, else null (a function that
// never can is marked impure); its context and body to [ctx] and [body].
ZYL_INLINE cell* pure_spec(const cell* fn, node_id& ctx, const cell*& body) {
    auto* sc = const_cast<cell*>(simple_spec(fn));
    if (!sc || (sc->w3 & SHAPE_IMPURE)) return nullptr;
    ctx = fn->w1;
    body = function::series_cell(fn, function::FN_BODY);
    uint32_t shape = sc->w3;
    if ((fn->header & (FUNC_TRACE | FUNC_NO_TRACE | FUNC_LIBRARY)) || !ctx ||
        !(context::cell_of(ctx)->header & CTX_STACK_VALUES) || body->type() != T_block ||
        function::series_cell(fn, function::FN_CODE)->type() == T_integer ||
        (shape & SHAPE_FIXED_MASK) + shape_last(shape) > MOST_VALUES) [[unlikely]] {
        // A put-off body copy runs here once a call has completed it: not marked.
        if (body->header & BODY_DEFERRED) return nullptr;
        sc->w3 |= SHAPE_IMPURE; // such a function never runs here
        return nullptr;
    }
    return sc;
}

// Fills [values] past the [nargs] arguments of a call with the [count] cells of its frame:
// /local, then its locals.
ZYL_INLINE void fill_locals(cell* values, uint32_t nargs, uint32_t count) {
    if (count > nargs) {
        values[nargs] = false_value;
        for (uint32_t k = nargs + 1; k < count; k++) values[k] = none_value;
    }
}

uint32_t run_body(const cell* body, const level& inner, cell& out);

// The call of function [fn] by the word at [i]: its arguments from [i] + 1, then its body in
// a level of its own. Answers the position after the arguments.
ZYL_INLINE uint32_t call(const cell* fn, const cell* head, uint32_t n, uint32_t i, const level& lv,
                         cell& out) {
    node_id ctx;
    const cell* body;
    cell* sc = pure_spec(fn, ctx, body);
    // a function never called has no call spec yet, which its ordinary call makes: stopped
    // with nothing marked
    if (!sc) return spec_cell_of(fn)->type() == T_block ? stop(lv) : 0;
    uint32_t shape = sc->w3;
    uint32_t nargs = shape & SHAPE_FIXED_MASK;
    uint32_t count = nargs + shape_last(shape);
    cell values[MOST_VALUES];
    uint32_t pos = i + 1;
    for (uint32_t k = 0; k < nargs; k++) {
        if (pos >= n) return stop(lv);
        pos = expr(head, n, pos, lv, values[k]);
        if (!pos) return 0;
        if (!arg_taken(sc->w2, k, values[k].type())) return stop(lv);
    }
    fill_locals(values, nargs, count);
    const level inner{&lv, ctx, values, count, sc};
    return run_body(body, inner, out) ? pos : 0;
}

// if, unless or either ([fn]) by the word at [i], with literal blocks.
ZYL_INLINE uint32_t conditional(const cell* fn, const cell* head, uint32_t n, uint32_t i,
                                const level& lv, cell& out) {
    const cell* sc = simple_spec(fn);
    uint32_t pos = i + 1;
    if (!sc || pos >= n) return stop(lv);
    cell c;
    pos = expr(head, n, pos, lv, c);
    if (!pos) return 0;
    if (c.type() == T_unset || !arg_taken(sc->w2, 0, c.type())) return stop(lv);
    uint32_t end = blocks_end(head, n, pos, fn->w1);
    // an operator after the blocks would take the last as its left operand
    if (!end || op_after(head, n, end, lv)) return stop(lv);
    int branch = branch_of(fn->w1, logic::is_true(&c, false));
    if (branch < 0) {
        out = none_value;
    } else if (!walk(head + pos + branch, lv, out)) {
        return 0;
    }
    return end;
}

// add, subtract or multiply ([fn]) by the word at [i], on two numbers: as the operator made
// from the action computes them.
ZYL_INLINE uint32_t arith(const cell* fn, const cell* head, uint32_t n, uint32_t i, const level& lv,
                          cell& out) {
    int32_t code = arith_code(fn);
    uint32_t pos = i + 1;
    if (code == FAST_NONE || pos >= n) return stop(lv);
    cell b;
    pos = expr(head, n, pos, lv, out);
    if (!pos) return 0;
    if (pos >= n) return stop(lv);
    pos = expr(head, n, pos, lv, b);
    if (!pos) return 0;
    if (!is_number(out.type()) || !is_number(b.type()) || !num_op(out, code, &b)) return stop(lv);
    return pos;
}

// The value at [i] and what it consumes, when it is no literal and no word's value pushed as
// it is: a paren, a call, a conditional, or add, subtract or multiply (each counted as a form
// here, where the ordinary evaluation would hold what it takes for it).
uint32_t complex(const cell* head, uint32_t n, uint32_t i, const level& lv, cell& out) {
    const cell* v = head + i;
    if (!take()) return 0;
    uint32_t j;
    if (v->type() == T_paren) {
        j = walk(v, lv, out) ? i + 1 : 0;
    } else if (v->type() == T_word) {
        const cell* s = word_slot(v, lv, false);
        uint8_t t = s ? s->type() : uint8_t(T_unset);
        if (t == T_function) {
            j = call(s, head, n, i, lv, out);
        } else if (t == T_native && s->w1 <= NATIVE_EITHER) {
            j = conditional(s, head, n, i, lv, out);
        } else if (t == T_action) {
            j = arith(s, head, n, i, lv, out);
        } else {
            return stop(lv);
        }
    } else {
        return stop(lv);
    }
    if (j) give();
    return j;
}

// {== Plans
//
// A function called again and again within one evaluation gets a plan of its body: its cells
// read once into a tree whose words' values, operators, calls and conditionals are found, so
// that its later calls run the tree. Nothing changes while an evaluation runs, so a plan holds
// for the whole of it, and each evaluation starts with none. A plan computes what the walk of
// the cells computes and stops where it would stop; a body with anything a plan does not take
// (a word of its own context where an operator may stand, say) keeps the walk. A plan takes a
// frame's word for a value: when it holds a function, which the walk would call, the plan stops
// too, as a stop (a frame holds one only when a get-word passed it, and most bodies that call
// it have a word of their own context after it, which keeps the walk).

enum plan_kind : uint8_t {
    P_CONST, // a literal, or the value of a word of no function's context
    P_LOCAL, // a word of the function's own context: the level's cell
    P_DYN,   // a word of another function's context: read as the walk reads it
    P_OP,    // an operator on the values before and after it
    P_PAREN,
    P_CALL,
    P_COND,
    P_ARITH,
    P_SEQ, // a block's expressions, the last one's value kept
};
constexpr uint32_t NO_NODE = ~0u;

struct pnode {
    plan_kind kind;
    uint8_t which; // P_COND: the conditional; P_OP: 1 when both operands are leaves
    uint8_t extra; // the parens around it, folded into it: forms it takes besides its own
    uint8_t nargs; // P_CALL
    int32_t code;  // P_OP, P_ARITH
    uint32_t a, b; // children: P_OP, P_ARITH operands; P_COND condition and first branch;
                   // P_PAREN its sequence; P_CALL its first argument's slot in plan_kids;
                   // P_SEQ the first expression's slot in plan_kids and their count; P_LOCAL
                   // the cell
    uint32_t c;    // P_COND the second branch; P_CALL the callee's body plan, once found
    cell value;    // P_CONST its value; P_DYN its word; P_CALL the function; P_COND the native
    cell* sc;      // P_CALL, P_COND: the spec cell
};

constexpr uint32_t PLAN_NODES = 4096;
constexpr uint32_t PLAN_KIDS = 4096;
pnode plan_nodes[PLAN_NODES];
uint32_t plan_kids[PLAN_KIDS];
uint32_t nodes_used, kids_used;

// Function bodies met in the current evaluation, by body and context: how often each was run,
// and its plan once it has one.
struct body_entry {
    uint64_t generation;
    node_id body;
    uint32_t index;
    node_id ctx;
    uint32_t runs;
    uint32_t plan; // NO_NODE: none (yet); FAILED: none to be had
};
constexpr uint32_t FAILED = NO_NODE - 1;
constexpr uint32_t BODY_SLOTS = 64;
// The run of a body in one evaluation that makes its plan: making one costs about what a few
// walks of it do, so a body run only once or twice (a helper called twice by its caller) is
// walked, and recursion, which runs a body many times, still gets its plan at once.
constexpr uint32_t PLAN_RUNS = 4;
body_entry bodies[BODY_SLOTS];
uint64_t generation; // of the evaluation: never wraps

uint32_t new_node(plan_kind kind) {
    if (nodes_used == PLAN_NODES) return NO_NODE;
    pnode& p = plan_nodes[nodes_used];
    p.kind = kind;
    p.which = 0;
    p.extra = 0;
    p.nargs = 0;
    p.code = FAST_NONE;
    p.a = p.b = p.c = NO_NODE;
    p.sc = nullptr;
    return nodes_used++;
}

// Builds the plan of the walk of [b] (a block or paren) in a body of context [ctx] with
// [count] frame cells: its P_SEQ (or its one expression's node), or NO_NODE when it takes no
// plan.
uint32_t build_seq(const cell* b, node_id ctx, uint32_t count);
uint32_t build_expr(const cell* head, uint32_t n, uint32_t i, node_id ctx, uint32_t count,
                    uint32_t& node);

// Whether the word [w] after an expression stands for an operator: 1 when it is one (its op!
// to [op]), 0 when not, -1 when that depends on a function's frame.
int static_op(const cell* w, node_id ctx, const cell*& op) {
    node_id wc = w->w1;
    if (wc == ctx || of_frame(wc)) return -1;
    const cell* s = peek(w);
    if (!s || s->type() != T_op) return 0;
    op = s;
    return 1;
}

// The value at [i] (no operator after it): its node to [node]; the position after it, 0 when
// it takes no plan.
uint32_t build_value(const cell* head, uint32_t n, uint32_t i, node_id ctx, uint32_t count,
                     uint32_t& node) {
    const cell* v = head + i;
    uint8_t t = v->type();
    if (t == T_paren) {
        uint32_t seq = build_seq(v, ctx, count);
        if (seq == NO_NODE) return 0;
        if (plan_nodes[seq].kind != P_SEQ && plan_nodes[seq].extra < 255) {
            node = seq; // one expression: the paren's form goes with it
            plan_nodes[node].extra++;
            return i + 1;
        }
        if ((node = new_node(P_PAREN)) == NO_NODE) return 0;
        plan_nodes[node].a = seq;
        return i + 1;
    }
    if (t != T_word) {
        if (!is_inert(t) || (node = new_node(P_CONST)) == NO_NODE) return 0;
        plan_nodes[node].value = *v;
        return i + 1;
    }
    node_id wc = v->w1;
    if (wc == ctx) {
        if (v->w3 >= count || (node = new_node(P_LOCAL)) == NO_NODE) return 0;
        plan_nodes[node].a = v->w3;
        return i + 1;
    }
    if (of_frame(wc)) {
        if ((node = new_node(P_DYN)) == NO_NODE) return 0;
        plan_nodes[node].value = *v;
        return i + 1;
    }
    const cell* s = quick_value(v);
    if (!s) return 0;
    uint8_t st = s->type();
    if (word_pushes(st)) {
        if ((node = new_node(P_CONST)) == NO_NODE) return 0;
        plan_nodes[node].value = *s;
        return i + 1;
    }
    uint32_t pos = i + 1;
    if (st == T_function) {
        node_id fctx;
        const cell* body;
        cell* sc = pure_spec(s, fctx, body);
        if (!sc) return 0;
        uint32_t nargs = sc->w3 & SHAPE_FIXED_MASK;
        uint32_t args[MOST_VALUES];
        for (uint32_t k = 0; k < nargs; k++)
            if (pos >= n || !(pos = build_expr(head, n, pos, ctx, count, args[k]))) return 0;
        if (kids_used + nargs > PLAN_KIDS || (node = new_node(P_CALL)) == NO_NODE) return 0;
        pnode& p = plan_nodes[node];
        p.nargs = static_cast<uint8_t>(nargs);
        p.a = kids_used;
        p.value = *s;
        p.sc = sc;
        for (uint32_t k = 0; k < nargs; k++) plan_kids[kids_used++] = args[k];
        return pos;
    }
    if (st == T_native && s->w1 <= NATIVE_EITHER) {
        cell* sc = const_cast<cell*>(simple_spec(s));
        uint32_t cond;
        if (!sc || pos >= n || !(pos = build_expr(head, n, pos, ctx, count, cond))) return 0;
        uint32_t which = s->w1;
        uint32_t end = blocks_end(head, n, pos, which);
        const cell* op;
        if (!end || (end < n && head[end].type() == T_word && static_op(head + end, ctx, op) != 0))
            return 0;
        uint32_t first = build_seq(head + pos, ctx, count);
        uint32_t second = which == NATIVE_EITHER ? build_seq(head + pos + 1, ctx, count) : 0;
        if (first == NO_NODE || second == NO_NODE || (node = new_node(P_COND)) == NO_NODE) return 0;
        pnode& p = plan_nodes[node];
        p.which = static_cast<uint8_t>(which);
        p.a = cond;
        p.b = first;
        p.c = second;
        p.value = *s;
        p.sc = sc;
        return end;
    }
    if (st == T_action) {
        int32_t code = arith_code(s);
        uint32_t x, y;
        if (code == FAST_NONE || pos >= n ||
            !(pos = build_expr(head, n, pos, ctx, count, x)) || pos >= n ||
            !(pos = build_expr(head, n, pos, ctx, count, y)) ||
            (node = new_node(P_ARITH)) == NO_NODE)
            return 0;
        pnode& p = plan_nodes[node];
        p.code = code;
        p.a = x;
        p.b = y;
        return pos;
    }
    return 0;
}

// Whether node [node] is a literal or a frame cell, read with no form taken.
ZYL_INLINE bool is_leaf(uint32_t node) {
    return plan_nodes[node].kind <= P_LOCAL && !plan_nodes[node].extra;
}

uint32_t build_expr(const cell* head, uint32_t n, uint32_t i, node_id ctx, uint32_t count,
                    uint32_t& node) {
    uint32_t j = build_value(head, n, i, ctx, count, node);
    while (j && j < n && head[j].type() == T_word) {
        const cell* op;
        int kind = static_op(head + j, ctx, op);
        if (kind < 0) return 0;
        if (kind == 0) break;
        int32_t code = fast_op_code(op);
        uint32_t right;
        if (code == FAST_NONE || j + 1 >= n) return 0;
        uint32_t k = build_value(head, n, j + 1, ctx, count, right);
        uint32_t x;
        if (!k || (x = new_node(P_OP)) == NO_NODE) return 0;
        pnode& p = plan_nodes[x];
        p.code = code;
        p.a = node;
        p.b = right;
        p.which = is_leaf(node) && is_leaf(right);
        node = x;
        j = k;
    }
    return j;
}

uint32_t build_seq(const cell* b, node_id ctx, uint32_t count) {
    const window w = buffer_window(memory::buffer_of(b->w2));
    uint32_t i = b->w1;
    if (i >= w.n) return NO_NODE; // an empty walk gives unset
    constexpr uint32_t MOST_EXPRS = 32;
    uint32_t exprs[MOST_EXPRS];
    uint32_t m = 0;
    do {
        if (m == MOST_EXPRS || !(i = build_expr(w.head, w.n, i, ctx, count, exprs[m++])))
            return NO_NODE;
    } while (i < w.n);
    if (m == 1) return exprs[0];
    uint32_t seq;
    if (kids_used + m > PLAN_KIDS || (seq = new_node(P_SEQ)) == NO_NODE) return NO_NODE;
    plan_nodes[seq].a = kids_used;
    plan_nodes[seq].b = m;
    for (uint32_t k = 0; k < m; k++) plan_kids[kids_used++] = exprs[k];
    return seq;
}

uint32_t body_plan(const cell* body, const level& inner);
bool run_leaf(const pnode& p, const level& lv, cell& out);
bool run_op(const pnode& p, const level& lv, cell& out);
bool run_paren(const pnode& p, const level& lv, cell& out);
bool run_call(pnode& p, const level& lv, cell& out);
bool run_cond(const pnode& p, const level& lv, cell& out);
bool run_arith(const pnode& p, const level& lv, cell& out);
bool run_seq_of(const pnode& p, const level& lv, cell& out);

// Takes the forms of node [p]: its own (when [own]) and its folded parens'.
ZYL_INLINE bool take_forms(const pnode& p, bool own) {
    forms_left -= int32_t(own) + p.extra;
    if (forms_left >= 0) [[likely]]
        return true;
    stopped_for_room = true;
    return false;
}
ZYL_INLINE void give_forms(const pnode& p, bool own) { forms_left += int32_t(own) + p.extra; }

// The value of plan node [x] into [out]: a literal, a frame cell, or an operator on two of
// them here; anything else in run. False when the evaluation stops.
ZYL_INLINE bool eval(uint32_t x, const level& lv, cell& out) {
    const pnode& p = plan_nodes[x];
    if (!p.extra) [[likely]] {
        if (p.kind == P_CONST) {
            out = p.value;
            return true;
        }
        if (p.kind == P_LOCAL) {
            const cell& v = lv.values[p.a];
            if (!word_pushes(v.type())) return stop(lv);
            out = v;
            return true;
        }
    }
    if (p.kind == P_OP && p.which) {
        // both operands leaves: a form only for a paren around it
        const pnode& l = plan_nodes[p.a];
        const pnode& r = plan_nodes[p.b];
        const cell* a = l.kind == P_CONST ? &l.value : lv.values + l.a;
        const cell* b = r.kind == P_CONST ? &r.value : lv.values + r.a;
        if (!is_number(a->type()) || !is_number(b->type())) return stop(lv);
        if (p.extra && !take_forms(p, false)) return false;
        out = *a;
        if (!num_op(out, p.code, b)) return stop(lv);
        if (p.extra) give_forms(p, false);
        return true;
    }
    switch (p.kind) {
    case P_OP: return run_op(p, lv, out);
    case P_PAREN: return run_paren(p, lv, out);
    case P_CALL: return run_call(plan_nodes[x], lv, out);
    case P_COND: return run_cond(p, lv, out);
    case P_ARITH: return run_arith(p, lv, out);
    case P_SEQ: return run_seq_of(p, lv, out);
    default: return run_leaf(p, lv, out);
    }
}

// The expressions of P_SEQ [x] (or the one expression [x]), the last one's value to [out].
ZYL_INLINE bool run_seq(uint32_t x, const level& lv, cell& out) {
    const pnode& p = plan_nodes[x];
    return p.kind != P_SEQ ? eval(x, lv, out) : run_seq_of(p, lv, out);
}

[[gnu::noinline]] bool run_leaf(const pnode& p, const level& lv, cell& out) {
    if (!take_forms(p, false)) return false;
    if (p.kind == P_CONST) {
        out = p.value;
    } else {
        const cell* s = p.kind == P_LOCAL ? lv.values + p.a : word_slot(&p.value, lv, false);
        if (!s || !word_pushes(s->type())) return stop(lv);
        out = *s;
    }
    give_forms(p, false);
    return true;
}

[[gnu::noinline]] bool run_op(const pnode& p, const level& lv, cell& out) {
    if (!take_forms(p, false) || !eval(p.a, lv, out)) return false;
    if (!is_number(out.type())) return stop(lv);
    cell r;
    if (is_leaf(p.b)) {
        if (!eval(p.b, lv, r)) return false;
    } else {
        // the operator's frame stands while its operand is evaluated
        if (!take() || !eval(p.b, lv, r)) return false;
        give();
    }
    if (!is_number(r.type()) || !num_op(out, p.code, &r)) return stop(lv);
    give_forms(p, false);
    return true;
}

[[gnu::noinline]] bool run_paren(const pnode& p, const level& lv, cell& out) {
    if (!take_forms(p, true) || !run_seq(p.a, lv, out)) return false;
    give_forms(p, true);
    return true;
}

[[gnu::noinline]] bool run_call(pnode& p, const level& lv, cell& out) {
    if (!take_forms(p, true)) return false;
    cell* sc = p.sc;
    uint32_t shape = sc->w3;
    if (shape & SHAPE_IMPURE) return stop(lv); // marked since the plan was made
    uint32_t nargs = p.nargs;
    uint32_t count = nargs + shape_last(shape);
    cell values[MOST_VALUES];
    for (uint32_t k = 0; k < nargs; k++) {
        if (!eval(plan_kids[p.a + k], lv, values[k])) return false;
        if (!arg_taken(sc->w2, k, values[k].type())) return stop(lv);
    }
    fill_locals(values, nargs, count);
    const level inner{&lv, p.value.w1, values, count, sc};
    uint32_t plan = p.c;
    if (plan == NO_NODE) {
        const cell* body = function::series_cell(&p.value, function::FN_BODY);
        plan = body_plan(body, inner);
        if (plan == NO_NODE) {
            if (!walk(body, inner, out)) return false;
            give_forms(p, true);
            return true;
        }
        p.c = plan;
    }
    if (!run_seq(plan, inner, out)) return false;
    give_forms(p, true);
    return true;
}

[[gnu::noinline]] bool run_cond(const pnode& p, const level& lv, cell& out) {
    if (!take_forms(p, true)) return false;
    cell c;
    if (!eval(p.a, lv, c)) return false;
    // a comparison's logic!, which the conditional takes as its spec says, needs no look
    if ((c.type() != T_logic || !(p.sc->w3 & SHAPE_FIRST_LOGIC)) &&
        (c.type() == T_unset || !arg_taken(p.sc->w2, 0, c.type())))
        return stop(lv);
    int branch = branch_of(p.which, logic::is_true(&c, false));
    if (branch < 0) {
        out = none_value;
    } else if (!run_seq(branch ? p.c : p.b, lv, out)) {
        return false;
    }
    give_forms(p, true);
    return true;
}

[[gnu::noinline]] bool run_arith(const pnode& p, const level& lv, cell& out) {
    if (!take_forms(p, true)) return false;
    cell b;
    if (!eval(p.a, lv, out) || !eval(p.b, lv, b)) return false;
    if (!is_number(out.type()) || !is_number(b.type()) || !num_op(out, p.code, &b)) return stop(lv);
    give_forms(p, true);
    return true;
}

bool run_seq_of(const pnode& p, const level& lv, cell& out) {
    for (uint32_t k = 0; k < p.b; k++)
        if (!eval(plan_kids[p.a + k], lv, out)) return false;
    return true;
}

// The plan of the body of a call (its level [inner]) once it has one, made at its PLAN_RUNS-th
// run in the evaluation; NO_NODE before, or when it takes none.
uint32_t body_plan(const cell* body, const level& inner) {
    uint32_t h = (body->w2 * 0x9E3779B1u ^ body->w1 ^ inner.ctx) & (BODY_SLOTS - 1);
    body_entry& e = bodies[h];
    if (e.generation != generation || e.body != body->w2 || e.index != body->w1 ||
        e.ctx != inner.ctx) {
        e = body_entry{generation, body->w2, body->w1, inner.ctx, 0, NO_NODE};
    }
    if (e.plan == NO_NODE && ++e.runs >= PLAN_RUNS) {
        uint32_t plan = build_seq(body, inner.ctx, inner.count);
        e.plan = plan == NO_NODE ? FAILED : plan;
    }
    return e.plan == FAILED ? NO_NODE : e.plan;
}

uint32_t run_body(const cell* body, const level& inner, cell& out) {
    uint32_t plan = body_plan(body, inner);
    return plan != NO_NODE ? run_seq(plan, inner, out) : walk(body, inner, out);
}

// }==

} // namespace

pure_result pure_call(const cell* fn, const code& c, uint32_t pos, cell& out, uint32_t& next) {
    if (is.compiled || events_on()) return PURE_IMPURE;
    const window w = window_of(c);
    // the forms the stacks have room for, each taking the most a form takes
    auto frames = static_cast<intptr_t>(es.fend - es.ftop) - 8;
    auto cells = static_cast<intptr_t>(es.end - es.top) - 32;
    auto nroots = static_cast<intptr_t>(ROOT_CAPACITY - root_count()) - 16;
    auto stack = static_cast<intptr_t>(native_stack::stack_pointer() - native_stack::limit) -
                 static_cast<intptr_t>(STACK_SPARE);
    intptr_t forms = std::min(
        {frames / FORM_FRAMES, cells / FORM_CELLS, nroots / FORM_ROOTS, stack / FORM_STACK});
    forms_left = static_cast<int32_t>(forms < 0 ? 0 : forms);
    if (interrupt_waiting()) [[unlikely]] // noted before the count was set
        return PURE_ROOM;
    stopped_spec = nullptr;
    stopped_for_room = false;
    generation++;
    nodes_used = kids_used = 0;
    const level root{nullptr, 0, nullptr, 0, nullptr};
    if (uint32_t j = call(fn, w.head, w.n, pos - 1, root, out)) {
        next = j;
        return PURE_DONE;
    }
    if (stopped_for_room) return PURE_ROOM;
    if (stopped_spec) stopped_spec->w3 |= SHAPE_IMPURE;
    return PURE_IMPURE;
}

} // namespace zyl::interp::detail

namespace zyl::interp {

void request_interrupt() {
    *static_cast<volatile uint16_t*>(&es.interrupt) = 1;
    *static_cast<volatile int32_t*>(&detail::forms_left) = detail::INTERRUPTED_FORMS;
}

bool interrupt_stuck() {
    return interrupt_waiting() && *static_cast<volatile int32_t*>(&detail::forms_left) < 0;
}

void clear_interrupt() { *static_cast<volatile uint16_t*>(&es.interrupt) = 0; }

} // namespace zyl::interp
