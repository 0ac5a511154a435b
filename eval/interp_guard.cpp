// eval/interp_guard.cpp: library function bodies that start with a guard routine and are
// answered by it alone.
//
// A stand-in routine that a library function asks first (`unless guard args [the work]`)
// answers true when it has done the whole of the work, false having changed nothing. When
// the body is that one expression and the guard answers true, the walk of the body, the
// conditional and the argument gathering do nothing that anything can see: the guard is run
// here on the same frame its interpreted call would build. A false answer leaves the call to
// the body's own walk, which asks the guard again.
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "datatypes/symbol.h"
#include "eval/control_internal.h"
#include "eval/interp.h"
#include "eval/interp_call_internal.h"
#include "eval/interp_internal.h"
#include "eval/stack.h"
#include "runtime/words.h"

namespace zyl::interp {

using namespace detail;

namespace {

constexpr uint32_t MAX_GUARDS = 8;
routine::code_fn guards[MAX_GUARDS];
uint32_t guard_count = 0;

// The library's compiled mode, as the function's body would run the guard in, while it lives.
struct compiled_mode {
    bool saved = is.compiled;
    compiled_mode() {
        is.compiled = true;
        update_events();
    }
    ~compiled_mode() {
        is.compiled = saved;
        update_events();
    }
};

// The code of routine [r] when it is a guard, else null.
routine::code_fn guard_code(const cell* r) {
    const cell* code = function::series_cell(r, function::FN_CODE);
    if (code->type() != T_integer) return nullptr;
    auto index = static_cast<int32_t>(code->w2);
    routine::code_fn f = uint32_t(index) < routine::registry_count ? routine::registry[index].code
                                                                   : routine::code_at(index);
    for (uint32_t i = 0; i < guard_count; i++)
        if (guards[i] == f) return f;
    return nullptr;
}

// The argument [a] of a guard's call as fixed_args would push it, into [x]: a word's value
// that pushes as it is, a get-word's value, a lit-word's word; false for anything else, which
// the walk is to evaluate.
bool plain_arg(const cell* a, cell& x) {
    switch (a->type()) {
    case T_word: {
        // self, which has no slot of its own, reads its context's owner (quick_value finds no
        // word without a slot); its symbol is compared first, which other words fail at once
        const cell* n;
        if (a->w2 == words::sym.self && a->w1 && static_cast<int32_t>(a->w3) < 0 &&
            words::sym.self) {
            n = context::owner_of(a->w1);
        } else {
            n = quick_value(a);
            if (!n && a->w1 && static_cast<int32_t>(a->w3) < 0 && words::sym.self &&
                symbol::resolve(a->w2) == symbol::resolve(words::sym.self))
                n = context::owner_of(a->w1);
        }
        if (!n || !word_pushes(n->type())) return false;
        x = *n;
        return true;
    }
    case T_get_word: {
        const cell* n = quick_value(a);
        if (!n) return false;
        x = *n;
        return true;
    }
    case T_lit_word:
        x = *a;
        cells::set_type(&x, T_word);
        return true;
    default: return false;
    }
}

// Whether the call spec of [shape], its typesets at [types], takes each of the [fixed]
// arguments [args]: arg_taken for each, the shape tested once.
bool all_taken(uint32_t shape, const cell* types, const cell* args, uint32_t fixed) {
    if (shape & SHAPE_UNTYPED) {
        for (uint32_t k = 0; k < fixed; k++)
            if (args[k].type() == T_unset) return false;
        return true;
    }
    if (shape & (SHAPE_ANY | SHAPE_INTEGERS)) {
        uint64_t bits = shape & SHAPE_ANY ? ANY_TYPE_BITS : uint64_t(1) << T_integer;
        for (uint32_t k = 0; k < fixed; k++) {
            uint8_t vt = args[k].type();
            if (vt >= 64 || !(bits >> vt & 1)) return false;
        }
        return true;
    }
    for (uint32_t k = 0; k < fixed; k++)
        if (!error::typeset_has(types + k, args[k].type())) return false;
    return true;
}

// Where a guard's call reads the function's frame: its cells from [at], of which the first
// [known] hold what the call's would (the rest may not), and [margin] cells more that the
// call's frame may take above the top.
struct frame_view {
    const cell* at;
    uint32_t known;
    uint32_t margin;
    // Whether word [w] of the function's context [ctx] reads a cell past the known ones.
    bool unknown(const cell* w, node_id ctx) const {
        return w->w1 == ctx && static_cast<int32_t>(w->w3) >= 0 && w->w3 >= known;
    }
};

// The guard's call for body cells [b] (of [n]) whose first is `unless` and second a guard's
// word, for the function of context [ctx] whose frame is [frame] (the context reading it):
// the guard's answer, or -1 when the body is not of the guard's form, an argument is not
// plain or reads a cell of the frame that is not known.
int guard_answer(const cell* b, uint32_t n, node_id ctx, const frame_view& frame) {
    if (frame.unknown(&b[1], ctx)) return -1;
    const cell* r = b[1].type() == T_word ? quick_value(&b[1]) : nullptr;
    if (!r || r->type() != T_routine || (r->header & ROUTINE_BY_ADDRESS)) return -1;
    routine::code_fn code = guard_code(r);
    if (!code) return -1;
    const cell* sc = simple_spec(r);
    if (!sc) return -1; // the first call builds the spec
    uint32_t shape = sc->w3;
    uint32_t fixed = shape & SHAPE_FIXED_MASK;
    uint32_t last = shape_last(shape);
    // unless, the guard and its arguments, the block, and nothing after it
    if (n != fixed + 3 || b[fixed + 2].type() != T_block) return -1;
    if (es.ftop + 1 >= es.fend || es.top + frame.margin + 2 + fixed + last >= es.end) return -1;
    // The arguments go straight to their frame cells, above the top until all are read:
    // nothing here allocates.
    cell* result = es.top;
    cell* args = result + 1;
    const cell* a = b + 2;
    for (cell* out = args; out < args + fixed; a++, out++) {
        uint8_t t = a->type();
        if ((t == T_word || t == T_get_word) && a->w1 == ctx && static_cast<int32_t>(a->w3) >= 0) {
            // the function's own word: its slot in the frame, as quick_value finds it
            if (a->w3 >= frame.known) return -1;
            const cell* v = frame.at + a->w3;
            if (t == T_word && !word_pushes(v->type())) return -1;
            *out = *v;
        } else if (!plain_arg(a, *out)) {
            return -1;
        }
    }
    // a call spec is built at the start of its data area
    if (!all_taken(shape, reinterpret_cast<const cell*>(memory::buffer_of(sc->w2)->data()), args,
                   fixed))
        return -1;
    cell name = b[1];
    *result = *r;
    es.top = args;
    // as the body's compiled walk marks it
    stack::mark(&name, MARK_INTERP_NATIVE & ~FRAME_INTERP);
    es.top = args + fixed;
    push_locals(last);
    {
        compiled_mode compiled;
        code();
    }
    const cell* v = stack::arg(0);
    int answer = v->type() == T_logic && v->w1 != 0 ? 1 : 0;
    stack::unwind();
    es.top = result;
    return answer;
}

// The guard's answer for a call of library function [f] whose frame's cells (arguments and
// locals) lie below the top as [frame] tells: 1 or 0 once it is asked, -1 when the body is
// not of the guard's form.
int guard_at(const cell* f, const frame_view& frame) {
    node_id ctx = f->w1;
    if (!ctx || !context::on_stack(ctx)) return -1;
    const cell* body = function::series_cell(f, function::FN_BODY);
    if (body->type() != T_block) {
        // A put-off body copy, which is no block: its top holds what the guard reads, and it
        // is not completed here.
        if (!(body->header & BODY_DEFERRED)) return -1;
        body = function::body_top(f);
    }
    const cell* first;
    code bc = whole_code(body, first);
    uint32_t n = bc.tail > body->w1 ? bc.tail - body->w1 : 0;
    if (n < 3 || first->type() != T_word) return -1;
    // The context reads the frame while the guard's arguments are read. The guard may
    // allocate and move the context's cell, so it is found again to be put back.
    struct values_at_frame {
        node_id ctx;
        uint32_t saved;
        ~values_at_frame() { context::cell_of(ctx)->w2 = saved; }
    } values{ctx, context::cell_of(ctx)->w2};
    context::cell_of(ctx)->w2 = static_cast<uint32_t>(frame.at - es.bottom) + 1;
    if (frame.unknown(first, ctx)) return -1;
    const cell* u = quick_value(first);
    if (!u || u->type() != T_native || u->w1 != natives::control::COND_UNLESS) return -1;
    return guard_answer(first, n, ctx, frame);
}

// Set when hook_guard's guard has answered false for the call that follows it: that call's
// guard_done leaves the work to the body's walk without asking again.
bool asked = false;

} // namespace

void add_guard(void (*code)()) {
    if (guard_count < MAX_GUARDS) guards[guard_count++] = code;
}

int hook_guard(const cell* fn, const cell* frame, uint32_t known, uint32_t margin) {
    asked = false;
    // as exec_function and guard_done would see the call, with room for its frame and the
    // guard's above it
    if (!guard_count || fn->type() != T_function || !(fn->header & FUNC_LIBRARY) ||
        (fn->header & (FUNC_TRACE | FUNC_NO_TRACE)) || events_on() || es.ftop + 2 >= es.fend ||
        function::series_cell(fn, function::FN_CODE)->type() == T_integer)
        return -1;
    int answer = guard_at(fn, frame_view{frame, known, margin});
    asked = answer == 0;
    return answer;
}

bool detail::guard_done(const cell* f) {
    if (asked) {
        asked = false;
        return false;
    }
    if (!guard_count || (f->header & (FUNC_TRACE | FUNC_NO_TRACE)) || events_on() ||
        es.ftop == es.fbottom)
        return false;
    if (guard_at(f, frame_view{es.base, ~0u, 0}) != 1) return false;
    // The body's value, none, as its walk leaves it: in cell 0 and in the cell the walk's
    // frame had; the frame is no return target after it.
    cell* own = es.top;
    *own = none_value;
    es.top = own + 1;
    *es.base = none_value;
    es.ftop[-1].header &= ~FRAME_RETURN_TARGET;
    return true;
}

} // namespace zyl::interp
