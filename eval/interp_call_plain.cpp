// eval/interp_call_plain.cpp: plain calls: a call whose spec's shape word says what it holds
// (call_plain, call_frame_plain, call_path_refined), its arguments fetched by count and its
// callee run with no walk of the spec; the calls that start a paren; function bodies.
//
// Each must build the frame the general gathering (call_general in interp_call.cpp) builds,
// check its arguments in its order and raise its errors, and run the callee the same way;
// anything its shape does not allow goes to call_general. tests/eval_paths.py holds them
// equal.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "datatypes/integer.h"
#include "datatypes/native.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/actions.h"
#include "eval/interp.h"
#include "eval/interp_call_internal.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "eval/natives.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"
#include "runtime/values.h"

namespace zyl::interp {

using namespace detail;

namespace {

// A return or exit ends at [frame]: its value is in the frame's cell 0. A frame above that a
// native made a return target itself is dropped first.
void settle_return_at(call_frame* frame) {
    if (es.ftop > frame && es.ftop - 1 > frame) {
        cell result = *es.base;
        while (es.ftop - 1 > frame) stack::pop_frame();
        *es.base = result;
        es.top = es.base;
    }
    stack::set_throw(THROW_NONE);
}

// While a function body runs: its context reads the frame's cells, its frame is a return
// target, and the interpreter's mode is the function's. All put back when the body ends,
// however it ends.
struct body_scope {
    node_id ctx;
    uint32_t saved_values;
    call_frame* frame;
    bool saved_compiled;
    bool saved_tracing;
    bool tracing_changed;

    body_scope(const cell* f, bool compiled)
        : ctx(f->w1), saved_values(0), frame(es.ftop > es.fbottom ? es.ftop - 1 : nullptr),
          saved_compiled(is.compiled), saved_tracing(is.tracing),
          tracing_changed((f->header & (FUNC_TRACE | FUNC_NO_TRACE)) != 0) {
        if (ctx && context::on_stack(ctx)) {
            cell* cc = context::cell_of(ctx);
            saved_values = cc->w2;
            cc->w2 = static_cast<uint32_t>(es.base - es.bottom) + 1;
        } else {
            ctx = 0;
        }
        if (frame) frame->header |= FRAME_RETURN_TARGET;
        if (f->header & FUNC_TRACE) {
            is.tracing = is.default_tracing;
        } else if (f->header & FUNC_NO_TRACE) {
            is.tracing = false;
        }
        is.compiled = compiled;
        update_events();
    }
    ~body_scope() {
        if (ctx) context::cell_of(ctx)->w2 = saved_values;
        is.compiled = saved_compiled;
        if (tracing_changed) is.tracing = saved_tracing;
        update_events();
    }
    body_scope(const body_scope&) = delete;
    body_scope& operator=(const body_scope&) = delete;

    bool frame_alive() const { return frame && es.ftop > frame; }
    void clear_return() {
        if (frame_alive()) frame->header &= ~FRAME_RETURN_TARGET;
    }
    void settle_return() {
        if (frame) {
            settle_return_at(frame);
        } else {
            stack::set_throw(THROW_NONE);
        }
    }
};

// Points a running function's context at its frame and back, however the body ends.
struct values_scope {
    node_id ctx;
    uint32_t saved;
    // [cc]: the context's cell, as read just before.
    ZYL_INLINE values_scope(node_id c, cell* cc) : ctx(c) {
        saved = cc->w2;
        cc->w2 = static_cast<uint32_t>(es.base - es.bottom) + 1;
    }
    ZYL_INLINE ~values_scope() { context::cell_of(ctx)->w2 = saved; }
    values_scope(const values_scope&) = delete;
    values_scope& operator=(const values_scope&) = delete;
};

// The first step of a function's body at [i] of [c] ([v] the value there), in the call's frame
// just marked: a body that starts with a conditional (most do) goes to it with no dispatch on
// its word, for that frame has no inline form in it. Out of line, so that the call around it
// keeps no more registers or stack.
[[gnu::noinline]] uint32_t body_first(const code& c, uint32_t i, const cell* v) {
    if (v->type() == T_word) {
        const cell* a = quick_value(v);
        if (a && a->type() == T_native && a->w1 <= NATIVE_EITHER) {
            if (const cell* sc = simple_spec(a)) {
                native_stack::check();
                return form_step<false>(c, i, v, a, sc, false);
            }
        }
    }
    return expr_plain(c, i, v, false, false);
}

// exec_body in the common case: an interpreted function, not the library's, no tracing
// flags, events off, called from interpreted code. The body walks in the call's own frame,
// above its arguments and locals. [from_call]: call_plain's route, which has just marked the
// frame, keeps [f] (so its body) alive and pops the frame right after; else a function off the
// stack has its body rooted here. Answers false when the case does not hold.
// exec_body_plain's walk of block [body], the body of [f].
template <bool from_call> ZYL_INLINE void walk_body(const cell* f, cell& body) {
    // The frame becomes a return target as its walk begins (an empty body runs nothing).
    const cell* first;
    code bc = whole_code(&body, first);
    if constexpr (from_call) {
        (void)f;
        walk_here(
            bc, first, [&bc](uint32_t i, const cell* v) { return body_first(bc, i, v); },
            FRAME_RETURN_TARGET);
    } else {
        // A function in the stack (a call's result cell) keeps its body alive; run-time
        // code may call one it holds elsewhere.
        root_guard keep_body(&body, off_stack(f));
        walk_here(bc, first, FRAME_RETURN_TARGET);
    }
}

// walk_body of the body of [f] whose copy was put off, FN_BODY cell [deferred], completed
// first (it allocates): out of line, and with no need of [f] on call_plain's route, so that
// the calls around it keep their registers.
template <bool from_call>
[[gnu::noinline, gnu::cold]] void walk_completed(const cell* f, cell deferred) {
    cell body = function::completed_body(deferred);
    walk_body<from_call>(f, body);
}

template <bool from_call> ZYL_INLINE bool exec_body_plain(const cell* f) {
    if ((f->header & (FUNC_TRACE | FUNC_NO_TRACE | FUNC_LIBRARY)) || is.compiled || events_on())
        return false;
    node_id ctx = f->w1;
    if (!ctx) return false;
    cell* cc = context::cell_of(ctx);
    if (!(cc->header & CTX_STACK_VALUES)) return false;
    if (!from_call && es.ftop == es.fbottom) return false;
    cell body = *function::series_cell(f, function::FN_BODY);
    call_frame* frame = es.ftop - 1;
    values_scope values(ctx, cc);
    if (body.type() == T_block) {
        walk_body<from_call>(f, body);
    } else if (body.header & BODY_DEFERRED) [[unlikely]] {
        walk_completed<from_call>(from_call ? nullptr : f, body); // a put-off copy
    } else {
        stack::set_last_keep(&unset_value);
    }
    // call_plain pops the frame next: the flag goes with it.
    if (!from_call && es.ftop > frame) frame->header &= ~FRAME_RETURN_TARGET;
    if (es.throw_code == THROW_RETURN || es.throw_code == THROW_EXIT) settle_return_at(frame);
    return true;
}

// exec_body past its common case: the library's functions, tracing flags, events.
void exec_body_scoped(const cell* f, const cell* ref) {
    cell body = *function::body(f);
    body_scope scope(f, (f->header & FUNC_LIBRARY) != 0);
    if (events_on()) {
        trace_at(EV_PROLOG, &body, -1, ref, f);
        if (es.throw_code) {
            scope.clear_return();
            return;
        }
    }
    if (body.type() == T_block) {
        eval_block(&body, true);
    } else {
        stack::set_last_keep(&unset_value);
    }
    if (events_on()) {
        uint32_t pending = es.throw_code; // kept aside while the tracer runs
        stack::set_throw(THROW_NONE);
        // A return leaves its value in the frame's cell 0 with the top at that cell: the top
        // goes above it while the tracer runs, so that the tracer's frame neither takes nor
        // loses it.
        cell* top = es.top;
        if ((pending == THROW_RETURN || pending == THROW_EXIT) && scope.frame_alive() &&
            es.top == es.base)
            es.top = es.base + 1;
        trace_at(EV_EPILOG, &body, -1, ref, scope.frame_alive() ? es.base : nullptr);
        if (es.throw_code == THROW_NONE) {
            stack::set_throw(pending);
            es.top = top;
        }
    }
    scope.clear_return();
    if (es.throw_code == THROW_RETURN || es.throw_code == THROW_EXIT) scope.settle_return();
}

void exec_body(const cell* f, const cell* ref) {
    if (exec_body_plain<false>(f)) return;
    exec_body_scoped(f, ref);
}

void exec_code(const cell* f, int32_t index) {
    routine::code_fn code = routine::code_at(index);
    if (!code) error::raise(error::cat_internal, error::internal_routines);
    body_scope scope(f, true);
    code();
    scope.clear_return();
    if (es.throw_code == THROW_RETURN || es.throw_code == THROW_EXIT) scope.settle_return();
}

} // namespace

void exec_function(const cell* fn, node_id ctx, const cell* ref) {
    (void)ctx; // compiled code here is C++ reading its frame: it needs no context argument
    cell f = callee(fn);
    if (f.type() == T_routine) {
        call_routine(&f);
        return;
    }
    const cell* code = function::series_cell(&f, function::FN_CODE);
    if (code->type() == T_integer) {
        exec_code(&f, static_cast<int32_t>(code->w2));
    } else if (!((f.header & FUNC_LIBRARY) && guard_done(&f))) {
        exec_body(&f, ref);
    }
}

// {== Plain calls

namespace detail {

// The integer [a] that starts paren [p] (its walk [pc]) and the inline integer operators
// after it, the last perhaps a comparison: the value so far into [out] (a logic! after a
// comparison, which ends the run); answers where the run stops, [w] what stands there (null
// at the end) and [op] the operator there that does not run inline.
ZYL_INLINE uint32_t paren_int_run(const cell* p, const code& pc, const cell* a, cell& out,
                                  const cell*& w, const cell*& op) {
    auto x = static_cast<int32_t>(a->w2);
    bool logic = false;
    uint32_t j = int_run<true>(pc, p->w1 + 1, x, w, op, &logic);
    out = cell{logic ? T_logic : T_integer, logic ? uint32_t(x) : 0u,
               logic ? 0u : static_cast<uint32_t>(x), 0};
    return j;
}

// The value of paren [p] into [out] when it holds an integer and inline integer operators
// after it (the last perhaps a comparison) and nothing else, which expr_paren pushes with no
// walk; false for any other paren. Nothing here allocates.
[[gnu::noinline]] bool paren_int(const cell* p, cell& out) {
    const cell* first;
    code pc = whole_code(p, first);
    const cell* a = first && first->type() == T_word ? quick_value(first) : first;
    if (!a || a->type() != T_integer) return false;
    const cell* w;
    const cell* op;
    paren_int_run(p, pc, a, out, w, op);
    return !w;
}

// The argument [v] of type [t] that fixed_args pushes as it stands once read, before the
// operators after it: a get-word's value, a lit-word's word, a paren of integer operators
// ((n - 1): its value with no walk, as the paren's step gives it). False for any other.
ZYL_INLINE bool read_arg(const cell* v, uint8_t t, cell& x) {
    if (t == T_get_word) {
        const cell* n = quick_value(v);
        if (n) x = *n;
        return n;
    }
    if (t == T_lit_word) {
        x = *v;
        cells::set_type(&x, T_word);
        return true;
    }
    return t == T_paren && paren_int(v, x);
}

// expr_word of word [w] at [i] of [c] whose value [slot] is not simply pushed, as an argument:
// a function's call (mostly) goes to number_call or call_func_step at once. Out of line, so
// that the call whose argument it is keeps no more stack.
namespace {
[[gnu::noinline]] uint32_t arg_call(const code& c, uint32_t i, const cell* w, const cell* slot) {
    if (slot->type() == T_function) {
        if (const cell* sc = simple_spec(slot)) {
            native_stack::check();
            if (may_be_number_call(sc)) {
                // number_call leaves no operator after its last argument: the step ends there
                cell r;
                uint32_t j;
                if (number_call(slot, sc, c, i + 1, r, j)) {
                    *stack::push_slot() = r;
                    return j;
                }
            }
            return func_call_step(slot, sc, c, i + 1, w, false);
        }
    }
    return expr_word(c, i, w, slot, false);
}
} // namespace

// arg_taken in a plain call's gathering. [FUNC]: the callee is mostly a function!, whose
// arguments are often untyped, which the shape tells with no load (a native's rarely are: the
// test would cost their calls more than it saves). Exact either way.
template <bool FUNC>
ZYL_INLINE bool plain_taken(uint32_t shape, node_id spec, uint32_t k, uint8_t vt) {
    if (FUNC && (shape & SHAPE_UNTYPED)) return vt != T_unset;
    return arg_taken(spec, k, vt);
}

// The fixed arguments of a call of [fn] (call spec [spec], [shape] its shape word) from [pos],
// pushed and checked, errors naming [name]; answers the position after them. Events were off
// when the call was chosen. [FUNC]: as plain_taken's.
// The walk's cells are read through a window, read again after each step that may allocate
// (a call, an operator, a full step): words, literals and inline integer runs allocate nothing.
template <bool FUNC>
ZYL_INLINE uint32_t fixed_args(const cell* fn, node_id spec, uint32_t shape, const code& c,
                               uint32_t pos, const cell* name) {
    uint32_t fixed = shape & SHAPE_FIXED_MASK;
    window cw = window_of(c);
    for (uint32_t k = 0; k < fixed; k++) {
        if (pos >= cw.n) plain_no_arg(name, fn, k);
        const cell* v = cw.head + pos;
        uint8_t t = v->type();
        // A word's value, or an integer with an operator after it: read here (tested first,
        // the common case).
        const cell* n = nullptr;
        if (t == T_word) {
            n = quick_value(v);
        } else if (is_inert(t) && !events_on()) {
            if (pos + 1 >= cw.n || cw.head[pos + 1].type() != T_word) {
                stack::push(v); // a block or other literal with no operator after it
                pos++;
                goto check;
            }
            if (t == T_integer) n = v;
        }
        if (n && !events_on()) {
            // Integer arithmetic runs inline, and what goes on from there goes on as the step
            // would.
            const cell* w;
            const cell* op;
            if (n->type() == T_integer) {
                auto x = static_cast<int32_t>(n->w2);
                pos = int_run(cw, pos + 1, x, w, op);
                *stack::push_slot() = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
            } else if (word_pushes(n->type())) {
                // Words whose values push as they are, one argument after another: the look-ahead
                // for an operator after each reads the next one's value (as op_of reads it, which
                // is its quick_value too), and nothing runs in between.
                for (;;) {
                    stack::push(n);
                    ++pos;
                    w = pos < cw.n ? cw.head + pos : nullptr;
                    op = nullptr;
                    if (!w || w->type() != T_word) break;
                    const cell* s = peek(w);
                    if (s && s->type() == T_op) {
                        op = s;
                        break;
                    }
                    if (k + 1 == fixed || !s || s->type() == T_integer || !word_pushes(s->type()))
                        break;
                    uint8_t vt = es.top[-1].type();
                    if (!plain_taken<FUNC>(shape, spec, k, vt)) [[unlikely]]
                        plain_expect_arg(name, fn, k, vt);
                    k++;
                    n = s;
                }
            } else {
                op = nullptr;
                pos = arg_call(c, pos, v, n); // a call, mostly
                if (es.throw_code) return pos;
                cw = window_of(c);
            }
            if (op) {
                pos = infix_plain_at(c, pos, w, op);
                if (es.throw_code) return pos;
                cw = window_of(c);
            }
        } else if (cell x; !events_on() && read_arg(v, t, x)) {
            // pushed as read_arg reads it, then what goes on from there
            *stack::push_slot() = x;
            ++pos;
            const cell* w = pos < cw.n ? cw.head + pos : nullptr;
            if (const cell* op = w ? op_of(w) : nullptr) {
                pos = infix_plain_at(c, pos, w, op);
                if (es.throw_code) return pos;
                cw = window_of(c);
            }
        } else {
            // Events are off for the first argument (the call was chosen with them off).
            pos = k == 0 ? expr_plain(c, pos, v, false, false) : expr_from(c, pos, v, false, false);
            if (es.throw_code) return pos;
            cw = window_of(c);
        }
    check:
        uint8_t vt = es.top[-1].type();
        if (!plain_taken<FUNC>(shape, spec, k, vt)) [[unlikely]]
            plain_expect_arg(name, fn, k, vt);
    }
    return pos;
}

// The end of a routine's call whose frame holds its result, when a non-local exit is pending
// or events are on: its return event as the general gathering gives it.
[[gnu::noinline]] uint32_t routine_end(const code& c, uint32_t pos, const cell* ref) {
    if (es.throw_code) return pos;
    stack::unwind();
    if (events_on()) {
        trace_at(EV_RETURN, &c.block, pos, ref, es.top - 1);
        if (es.throw_code) return pos;
    }
    stack::move_top_down();
    return pos;
}

// A routine's call whose arguments switched events on: its call event, then the routine.
[[gnu::noinline]] uint32_t routine_traced(const cell* fn, const code& c, uint32_t pos,
                                          const cell* ref) {
    cell f = *fn;
    trace_at(EV_CALL, &c.block, pos, ref, &f);
    if (es.throw_code) return pos;
    call_routine(&f);
    return routine_end(c, pos, ref);
}

// Runs function [fn] on the frame a call just filled, the caller keeping [fn] alive and
// popping the frame right after: exec_function's work, the body's first step taken at once.
// [FIRST]: as call_plain_inline's.
template <bool FIRST> ZYL_INLINE void run_called(const cell* fn, const cell* ref) {
    const cell* code_cell = function::series_cell(fn, function::FN_CODE);
    if (code_cell->type() == T_integer) {
        if (FIRST) es.ftop[-1].header &= ~(FRAME_WALK | 0xFFu); // the body records none
        exec_code(fn, static_cast<int32_t>(code_cell->w2));
    } else if (!exec_body_plain<true>(fn)) {
        if (FIRST) es.ftop[-1].header &= ~(FRAME_WALK | 0xFFu);
        exec_body_scoped(fn, ref);
    }
}

// A prefix call with no path, no apply mode and no events, of a callable whose call spec has
// a simple shape ([spec_cell] its cached spec cell): the arguments are fetched by count and
// the callee runs without a walk of its spec.
// [REF_IS_NAME]: the call's word is what traces show, kept once. [FIRST]: the call is the
// first expression of walk [c] (a paren's), whose position its function's frame records
// while the arguments are fetched: the frame below need not (see paren_call); a paren's call
// is a function's, which the caller keeps with a root. [FUNC]: [fnp] is known to be a
// function!. [MAY_FUNC]: false when [fnp] is known not to be one.
template <bool REF_IS_NAME, bool FIRST = false, bool FUNC = FIRST, bool MAY_FUNC = true>
ZYL_INLINE uint32_t call_plain_inline(const cell* fnp, const cell* spec_cell, const code& c,
                                      uint32_t pos, const cell* name_at, const cell* ref_at) {
    uint32_t shape = spec_cell->w3;
    node_id spec = spec_cell->w2;
    cell name_cell = *name_at; // both may lie in the block, which evaluation can move
    cell ref_cell;
    if (!REF_IS_NAME) ref_cell = *ref_at;
    const cell* name = &name_cell;
    const cell* ref = REF_IS_NAME ? name : &ref_cell;
    // A native's result cell keeps it alive; a function's result goes to its frame's cell 0
    // (where the caller wants it), so it is kept by a root instead of a cell.
    uint8_t t = FUNC ? uint8_t(T_function) : fnp->type();
    if (!MAY_FUNC && t == T_function) __builtin_unreachable();
    cell fn_cell = *fnp;
    root_guard keep_fn(&fn_cell, t == T_function && !FIRST); // a paren's caller keeps it
    cell* fn = t == T_function ? &fn_cell : stack::push(fnp);
    stack::mark(name, frame_bits(t == T_function ? MARK_INTERP_FUNC : MARK_INTERP_NATIVE));
    if (FIRST) {
        call_frame* f = es.ftop - 1;
        f->header |= FRAME_WALK | c.block.type();
        f->walk_node = c.block.w2;
        f->walk_index = c.block.w1;
    }
    pos = fixed_args<FUNC>(fn, spec, shape, c, pos, name);
    if (es.throw_code) return pos;
    uint32_t last = shape_last(shape);
    switch (t) {
    case T_native:
    case T_action: run_native(fn, last, UNUSED_REFS); break;
    case T_routine:
        push_locals(last);
        if (events_on()) [[unlikely]]
            return routine_traced(fn, c, pos, ref);
        run_routine(fn);
        if (slow_pending()) [[unlikely]]
            return routine_end(c, pos, ref);
        stack::unwind();
        stack::move_top_down();
        return pos;
    default: { // function!
        if constexpr (MAY_FUNC) {
            push_locals(last);
            run_called<FIRST>(fn, ref);
            if (es.throw_code) return pos;
            stack::unwind();
            return pos;
        }
        break;
    }
    }
    if (es.throw_code) return pos;
    stack::unwind();
    stack::move_top_down();
    return pos;
}

uint32_t call_plain(const cell* fnp, const cell* spec_cell, const code& c, uint32_t pos,
                    const cell* name_at, const cell* ref_at) {
    return call_plain_inline<false>(fnp, spec_cell, c, pos, name_at, ref_at);
}

uint32_t call_plain_step(const cell* fnp, const cell* spec_cell, const code& c, uint32_t pos,
                         const cell* name, bool no_infix) {
    // A function goes by call_func_step, so that this route's code holds no body walk (fewer
    // registers kept on every native's call).
    if (fnp->type() == T_function) [[unlikely]]
        return call_func_step(fnp, spec_cell, c, pos, name, no_infix);
    uint32_t j = call_plain_inline<true, false, false, false>(fnp, spec_cell, c, pos, name, name);
    return step_end(c, j, no_infix);
}

[[gnu::noinline]] uint32_t pure_func_step(const cell* fnp, const cell* spec_cell, const code& c,
                                          uint32_t pos, const cell* name, bool no_infix) {
    cell out;
    uint32_t next;
    switch (pure_call(fnp, c, pos, out, next)) {
    case PURE_DONE: *stack::push_slot() = out; return step_end(c, next, no_infix);
    case PURE_ROOM: {
        pure_off off;
        return call_func_step(fnp, spec_cell, c, pos, name, no_infix);
    }
    default: return call_func_step(fnp, spec_cell, c, pos, name, no_infix);
    }
}

uint32_t call_func_step(const cell* fnp, const cell* spec_cell, const code& c, uint32_t pos,
                        const cell* name, bool no_infix) {
    return step_end(c, call_plain_inline<true, false, true>(fnp, spec_cell, c, pos, name, name),
                    no_infix);
}

namespace {

// The call of function [fn] ([sc] its simple spec) by word [w] that starts paren [p] (its walk
// [pc]), with a frame to walk in, in the interpreted mode, and the rest of the paren:
// paren_walk_plain with its first step, except that the function's frame records the paren's
// position while the arguments are fetched. When the call is all the paren holds, the
// current frame never records it.
ZYL_INLINE void paren_call_run(const cell* p, const code& pc, const cell* w, const cell* fn,
                               const cell* sc) {
    native_stack::check();
    root_pair_guard keep(p, fn); // the paren, and the function for its call
    call_frame* frame = es.ftop - 1;
    cell* slot = es.top;
    uint32_t j = call_plain_inline<true, true>(fn, sc, pc, pc.block.w1 + 1, w, w);
    if (slow_pending() || at(pc, j)) [[unlikely]] {
        if (!es.throw_code) paren_rest(pc, frame, slot, j);
    }
}

// paren_call_run out of line, for the pure route.
[[gnu::noinline]] void paren_call_out(const cell* p, const code& pc, const cell* w, const cell* fn,
                                      const cell* sc) {
    paren_call_run(p, pc, w, fn, sc);
}

// paren_call of a function that may be called purely: the pure call's value and the rest of
// the paren, else paren_call_run (with no pure call inside it when the pure one stopped for
// room).
[[gnu::noinline]] uint32_t pure_paren_call(const code& c, uint32_t i, const cell* p, const code& pc,
                                           const cell* w, const cell* fn, const cell* sc,
                                           bool no_infix) {
    cell out;
    uint32_t next;
    pure_result r = pure_call(fn, pc, pc.block.w1 + 1, out, next);
    if (r == PURE_DONE) {
        if (!at(pc, next)) {
            *stack::push_slot() = out;
        } else {
            native_stack::check(); // as the walk checks it
            root_guard keep(p);
            call_frame* frame = es.ftop - 1;
            cell* slot = es.top;
            *stack::push_slot() = out;
            paren_rest(pc, frame, slot, next);
        }
    } else if (r == PURE_ROOM) {
        pure_off off;
        paren_call_out(p, pc, w, fn, sc);
    } else {
        paren_call_out(p, pc, w, fn, sc);
    }
    return step_end(c, i + 1, no_infix);
}

// A paren at [i] of [c] (its walk [pc]) that starts with word [w] calling function [fn] ([sc]
// its simple spec), with a frame to walk in, in the interpreted mode: the pure call, or
// paren_call_run.
ZYL_INLINE uint32_t paren_call(const code& c, uint32_t i, const cell* p, const code& pc,
                               const cell* w, const cell* fn, const cell* sc, bool no_infix) {
    if (may_be_pure(sc)) return pure_paren_call(c, i, p, pc, w, fn, sc, no_infix);
    paren_call_run(p, pc, w, fn, sc);
    return step_end(c, i + 1, no_infix);
}

// A paren at [i] of [c] (its walk [pc], [first] the value at its start) that starts with the
// word [first] of select or pick ([fn]): lookup_call's value when the call is all the paren
// holds, with no walk; else the paren's walk.
[[gnu::noinline]] uint32_t paren_lookup(const code& c, uint32_t i, const cell* p, const code& pc,
                                        const cell* first, const cell* fn, bool no_infix) {
    uint32_t j;
    if (const cell* r = lookup_room() ? lookup_call(pc, p->w1, fn, j) : nullptr; r && !at(pc, j)) {
        stack::push(r);
    } else {
        paren_walk_plain(p, pc, first, [&pc, fn](uint32_t k, const cell* at_k) {
            return expr_word(pc, k, at_k, fn, false);
        });
    }
    return step_end(c, i + 1, no_infix);
}

} // namespace

// The call of a function that starts a paren runs here, inline, with no call of its own.
[[gnu::noinline]] uint32_t expr_paren(const code& c, uint32_t i, const cell* v, bool no_infix) {
    cell p = *v;
    const cell* first;
    code pc = whole_code(&p, first);
    const cell* a = first && first->type() == T_word ? quick_value(first) : first;
    if (a && a->type() == T_integer) {
        // An integer and inline integer operators after it, the last perhaps a comparison:
        // nothing that can fail or call, so that a paren of nothing else needs no walk.
        cell y;
        const cell* w;
        const cell* op;
        uint32_t j = paren_int_run(&p, pc, a, y, w, op);
        if (w)
            return paren_from_operator(c, i, &p, pc, first, static_cast<int32_t>(y.w2), j, w, op,
                                       no_infix);
        *stack::push_slot() = y;
        return step_end(c, i + 1, no_infix);
    } else if (a && first->type() == T_word && !word_pushes(a->type())) {
        if (a->type() == T_function && !is.compiled && es.ftop > es.fbottom) {
            if (const cell* sc = simple_spec(a))
                return paren_call(c, i, &p, pc, first, a, sc, no_infix);
        }
        if (is_lookup(a)) return paren_lookup(c, i, &p, pc, first, a, no_infix);
        // a call, mostly: its word is read already
        paren_walk_plain(&p, pc, first, [&pc, a](uint32_t k, const cell* at_k) {
            return expr_word(pc, k, at_k, a, false);
        });
        return step_end(c, i + 1, no_infix);
    }
    paren_walk_plain(&p, pc, first, [&pc](uint32_t k, const cell* at_k) {
        return expr_plain(pc, k, at_k, false, false);
    });
    return step_end(c, i + 1, no_infix);
}


} // namespace detail

// }==
// {== Calls naming refinements

namespace {

// A refinement a path names, found in a call spec before the call starts (nargs NOT_NORMAL:
// an argument that is not a normal one).
using path_ref = spec_ref;
constexpr uint32_t MAX_PATH_REFS = 8;

// Refinements found by symbol in a call spec, dropped at every collection (a spec's node
// may then be reused); a spec never changes once built. nargs of NOT_NORMAL: an argument
// that is not a normal one.
struct ref_hit {
    node_id spec;
    uint32_t symbol;
    path_ref r;
};
constexpr uint32_t REF_CACHE = 256;
constexpr uint32_t NOT_NORMAL = ~0u;
ref_hit ref_cache[REF_CACHE];

// The refinement [symbol] names in call spec [spec]; false when none.
ZYL_INLINE bool find_ref(node_id spec, uint32_t symbol, path_ref& out) {
    ref_hit& hit = ref_cache[(spec * 0x9E3779B1u ^ symbol) & (REF_CACHE - 1)];
    if (hit.spec == spec && hit.symbol == symbol) [[likely]] {
        out = hit.r;
        return true;
    }
    path_ref r;
    bool normal;
    if (!find_refinement(spec, symbol, r, normal)) return false;
    if (!normal) r.nargs = NOT_NORMAL;
    hit = ref_hit{spec, symbol, r};
    out = r;
    return true;
}

// The refinements [path] names (from its index) in call spec [spec] of a native or action,
// into [out]; false unless each element is a word naming a refinement not named before whose
// arguments are all normal (the general gathering then reports or handles the rest).
ZYL_INLINE bool find_path_refs(node_id spec, const cell* path, path_ref* out, uint32_t& found) {
    const series_buffer* b = memory::buffer_of(path->w2);
    const cell* el = reinterpret_cast<const cell*>(b->head) + path->w1;
    const cell* end = reinterpret_cast<const cell*>(b->tail);
    if (end - el == 1) { // the common path of one refinement (try/all)
        found = 1;
        return el->type() == T_word && find_ref(spec, el->w2, out[0]) && out[0].nargs != NOT_NORMAL;
    }
    if (end - el > MAX_PATH_REFS) return false;
    found = 0;
    for (; el < end; el++) {
        if (el->type() != T_word) return false;
        path_ref& r = out[found];
        if (!find_ref(spec, el->w2, r) || r.nargs == NOT_NORMAL) return false;
        for (uint32_t i = 0; i < found; i++)
            if (out[i].number == r.number) return false;
        found++;
    }
    return true;
}

// The arguments of refinement [r] from [pos], checked: pushed, or with [into_frame] stored in
// their frame cells; answers the position after them.
ZYL_INLINE uint32_t refinement_args(const cell* fn, node_id spec, const path_ref& r,
                                    const code& c, uint32_t pos, call_site& site, bool into_frame) {
    if (r.nargs == 0) return pos; // the common /any, /all, /only
    uint32_t slot = r.slot + 1;
    uint32_t count = cell_count(spec); // a call spec never changes once built
    for (uint32_t k = r.k + 1; k < count; k++) {
        const cell* s = block::cells_of(spec) + k;
        if (s->type() != T_typeset) break;
        if (arg_kind(*s) == KIND_RETURN) continue;
        const cell* v = at(c, pos);
        if (!v) no_arg(site, fn, slot);
        pos = expr_from(c, pos, v, false, false);
        if (es.throw_code) return pos;
        uint8_t vt = es.top[-1].type();
        if (!typeset_bit(block::cells_of(spec) + k, vt)) [[unlikely]]
            expect_arg(site, fn, slot, vt);
        if (into_frame) {
            *stack::arg(slot) = es.top[-1];
            stack::pop(1);
        }
        slot++;
    }
    return pos;
}

// A call of [fnp] (its call spec cell [spec_cell], of a shape that allows it) whose
// refinements [refs] a path names: the general gathering's frame, arguments, checks and
// order, without its walks of the spec. A native or action gets its refinements' positions;
// a function or routine a frame cell for each argument, refinement and local. Events were off
// when the call was chosen. [POSITIONS]: the callee is a native or action; [FUNC]: it is a
// function!. [name] names the frame and [ref] is what traces show (neither in the walk's
// block, which evaluation can move); [site] is read only for the refinements' arguments.
template <bool POSITIONS, bool FUNC = false>
ZYL_INLINE uint32_t call_refined(const cell* fnp, const cell* spec_cell, const code& c,
                                 uint32_t pos, const cell* name, const cell* ref, call_site* site,
                                 const path_ref* refs, uint32_t nrefs) {
    uint32_t shape = spec_cell->w3;
    node_id spec = spec_cell->w2;
    uint32_t last = shape_last(shape);
    cell* fn = stack::push(fnp); // the result cell keeps the callee alive
    uint8_t t = FUNC ? uint8_t(T_function) : fn->type();
    constexpr bool positions = POSITIONS;
    stack::mark(name, frame_bits(t == T_function ? MARK_INTERP_FUNC : MARK_INTERP_NATIVE));
    pos = fixed_args<!POSITIONS>(fn, spec, shape, c, pos, name);
    if (es.throw_code) return pos;
    int32_t params[MAX_NATIVE_REFS];
    if (positions) {
        std::copy(std::begin(UNUSED_REFS), std::end(UNUSED_REFS), params);
    } else {
        uint32_t count = cell_count(spec);
        for (uint32_t k = shape & SHAPE_FIXED_MASK; k < count; k++) {
            const cell* s = block::cells_of(spec) + k;
            if (s->type() == T_refinement) {
                stack::push(&false_value);
            } else if (s->type() == T_typeset && arg_kind(*s) != KIND_RETURN) {
                stack::push(&none_value);
            }
        }
    }
    for (uint32_t i = 0; i < nrefs; i++) {
        const path_ref& r = refs[i];
        if (positions) {
            params[r.number - 1] = r.nargs ? static_cast<int32_t>(es.top - es.base) : 0;
        } else {
            *stack::arg(r.slot) = logic::make_value(true);
        }
        pos = refinement_args(fn, spec, r, c, pos, *site, !positions);
        if (es.throw_code) return pos;
    }
    if (!positions) push_locals(last);
    cell f = *fn;
    if (events_on()) {
        trace_at(EV_CALL, &c.block, pos, ref, &f);
        if (es.throw_code) return pos;
    }
    if (positions) {
        run_native(&f, last, params);
    } else if (t == T_routine) {
        call_routine(&f);
    } else {
        run_called<false>(&f, ref); // the frame's result cell keeps it alive
    }
    if (es.throw_code) return pos;
    stack::unwind();
    if (events_on()) {
        trace_at(EV_RETURN, &c.block, pos, ref, es.top - 1);
        if (es.throw_code) return pos;
    }
    stack::move_top_down();
    return pos;
}

// call_refined of a function or routine, out of line: the path calls of natives and actions
// keep their own route lean.
[[gnu::noinline]] uint32_t call_refined_frame(const cell* fnp, const cell* spec_cell,
                                              const code& c, uint32_t pos, call_site& site,
                                              const path_ref* refs, uint32_t nrefs) {
    return call_refined<false>(fnp, spec_cell, c, pos, &site.name, &site.ref, &site, refs, nrefs);
}

} // namespace

// A call without path of a function or routine that call_plain does not take: one with
// refinements, or a function with a return: (SHAPE_REFINED).
[[gnu::noinline]] uint32_t detail::call_frame_plain(const cell* fn, const cell* sc, const code& c,
                                            uint32_t pos, call_site& site) {
    return call_refined_frame(fn, sc, c, pos, site, nullptr, 0);
}

[[gnu::noinline]] uint32_t detail::refined_func_step(const cell* fn, const cell* spec_cell,
                                                   const code& c, uint32_t pos, const cell* name,
                                                   bool no_infix) {
    // [fn] is pushed before anything can move it; its word lies in the walk's block.
    cell name_cell = *name;
    uint32_t j = call_refined<false, true>(fn, spec_cell, c, pos, &name_cell, &name_cell, nullptr,
                                           nullptr, 0);
    return step_end(c, j, no_infix);
}

// A path call (site.path) of [fn], its call spec cell [sc] built, events off, no apply mode:
// call_refined when its shape and the path's refinements allow, else the general gathering.
[[gnu::noinline]] uint32_t detail::call_path_refined(const cell* fn, const cell* sc, const code& c,
                                             uint32_t pos, call_site& site) {
    uint8_t t = fn->type();
    bool positions = t == T_native || t == T_action;
    uint32_t shape = sc->w3;
    path_ref refs[MAX_PATH_REFS];
    uint32_t nrefs;
    if (!(shape & (positions ? SHAPE_SIMPLE : SHAPE_REFINED)) ||
        !find_path_refs(sc->w2, site.path, refs, nrefs))
        return call_general(fn, c, pos, site);
    return positions
               ? call_refined<true>(fn, sc, c, pos, &site.name, &site.ref, &site, refs, nrefs)
               : call_refined_frame(fn, sc, c, pos, site, refs, nrefs);
}

void detail::forget_refinements() { std::memset(ref_cache, 0, sizeof ref_cache); }

// }==

} // namespace zyl::interp
