// eval/interp_call.cpp: calls: the call spec of a callable, gathering its arguments and
// refinements on the stack, and running natives, actions, routines and function bodies.
//
// A call's frame holds, from its base: for a native or action the fixed arguments, then the
// arguments of the refinements used, in the order the call names them (each refinement gets
// the position of its first argument); for a function or routine one cell per word of its
// context in spec order: the arguments, each refinement (logic!) followed by its arguments
// (none when unused), then /local (false) and the locals (none).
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
#include "eval/interp_internal.h"
#include "eval/natives.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"
#include "runtime/values.h"

namespace zyl::interp {

using namespace detail;

namespace {

constexpr uint32_t MAX_NATIVE_REFS = 16; // natives and actions have at most 12
// The refinement parameters of a call that uses none.
constexpr int32_t UNUSED_REFS[MAX_NATIVE_REFS] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                  -1, -1, -1, -1, -1, -1, -1, -1};

enum arg_kind_t : uint32_t { KIND_NORMAL = 0, KIND_GET = 1, KIND_LIT = 2, KIND_RETURN = 3 };

inline uint32_t arg_kind(const cell& ts) {
    return (ts.header & TYPESET_ARG_KIND_MASK) >> TYPESET_ARG_KIND_SHIFT;
}
inline bool takes_positions(uint8_t t) { return t == T_native || t == T_action; }

// The cell of [fn]'s own series that keeps its call spec.
cell* spec_slot(const cell* fn) { return const_cast<cell*>(spec_cell_of(fn)); }

// The call spec of [fn] (no op!), built when it is not yet.
inline node_id spec_of(const cell* fn) {
    const cell* cached = spec_slot(fn);
    return cached->type() == T_block ? cached->w2 : build_arg_spec(fn);
}

// Cells in cell series [n].
inline uint32_t cell_count(node_id n) { return memory::buffer_of(n)->used_bytes() / sizeof(cell); }

// The word of context slot [slot] of [fn] (its spec's argument and refinement words in
// order), as a word!; none when there is none. For error reports.
cell spec_word(const cell* fn, uint32_t slot) {
    uint32_t n = static_cast<uint32_t>(series::length(fn->w2));
    const cell* s = block::cells_of(fn->w2);
    for (uint32_t i = 0, k = 0; i < n; i++) {
        uint8_t t = s[i].type();
        if (t != T_word && t != T_get_word && t != T_lit_word && t != T_refinement) continue;
        if (k++ != slot) continue;
        cell w = s[i];
        cells::set_type(&w, T_word);
        return w;
    }
    return none_value;
}

[[noreturn]] void no_arg(const call_site& site, const cell* fn, uint32_t slot) {
    cell name = site.name;
    cell arg = spec_word(fn, slot);
    error::raise(error::cat_script, error::script_no_arg, &name, &arg);
}

[[noreturn]] void expect_arg(const call_site& site, const cell* fn, uint32_t slot, uint8_t type) {
    cell name = site.name;
    cell datatype = datatype::make_value(type);
    cell arg = spec_word(fn, slot);
    error::raise(error::cat_script, error::script_expect_arg, &name, &datatype, &arg);
}

// Appends to [out] the typeset of the argument at [i] of spec [spec] (its type block when one
// follows, else every type but unset!) with [kind]; answers the last spec index it used.
uint32_t append_typeset(node_id out, node_id spec, uint32_t i, uint32_t kind) {
    cell* ts;
    if (i + 1 < series::length(spec) && block::cells_of(spec)[i + 1].type() == T_block) {
        cell types = block::cells_of(spec)[i + 1];
        ts = typeset::from_block(out, &types);
        i++;
    } else {
        ts = typeset::append_all_types(out);
    }
    ts->header |= kind << TYPESET_ARG_KIND_SHIFT;
    return i;
}

} // namespace

namespace detail {

// Runs routine [fn] on the frame just filled.
ZYL_INLINE void run_routine(const cell* fn) {
    const cell* code = function::series_cell(fn, function::FN_CODE);
    routine::code_fn f = nullptr;
    if (code->type() == T_integer) {
        // The registry's rows first, without a call: the library's routines are all there.
        auto index = static_cast<int32_t>(code->w2);
        f = uint32_t(index) < routine::registry_count ? routine::registry[index].code
                                                      : routine::code_at(index);
    }
    if (!f) error::raise(error::cat_internal, error::internal_routines);
    f();
}

// Runs native or action [fn] on the frame just filled, [last] refinement slots in [refs].
ZYL_INLINE void run_native(const cell* fn, uint32_t last, const int32_t* refs) {
    if (fn->type() == T_native) {
        natives::entry_fn e = fn->w1 < natives::CAPACITY ? natives::entry(fn->w1 + 1) : nullptr;
        if (!e) error::raise(error::cat_internal, error::internal_not_done);
        if (last == 0) {
            reinterpret_cast<void (*)(int32_t)>(e)(0);
        } else {
            natives::call(e, true, 0, last, refs);
        }
    } else {
        action_fn e = fn->w1 < ACTION_SLOTS ? actions::generic[fn->w1] : nullptr;
        if (!e) error::raise(error::cat_internal, error::internal_not_done);
        if (last == 0) {
            e();
        } else {
            natives::call(reinterpret_cast<natives::entry_fn>(e), false, 0, last, refs);
        }
    }
}

// Pushes a function frame's /local (false) and the rest of its [locals] cells (none).
ZYL_INLINE void push_locals(uint32_t locals) {
    if (!locals) return;
    stack::push(&false_value);
    for (uint32_t i = 1; i < locals; i++) stack::push(&none_value);
}

} // namespace detail

namespace {

// One refinement of a call spec as a call uses it.
struct refinement_at {
    uint32_t k;      // its cell in the call spec
    uint32_t number; // from 1
    uint32_t slot;   // its cell in a function's frame
    uint32_t nargs;  // its arguments
};

// The refinements a call named so far, by number.
struct named_set {
    uint64_t small[4] = {0, 0, 0, 0};
    std::vector<bool> more; // numbers from 256 on (no sane spec has them)

    // Whether [number] was named before; marks it named.
    bool seen(uint32_t number) {
        if (number < 256) {
            uint64_t bit = uint64_t(1) << (number & 63);
            bool was = small[number >> 6] & bit;
            small[number >> 6] |= bit;
            return was;
        }
        if (more.size() <= number) more.resize(number + 1);
        bool was = more[number];
        more[number] = true;
        return was;
    }
};

// Gathers the arguments and refinements of one call into the current frame.
struct gather {
    const cell* fn; // the callee (op! already resolved); its series is kept by the caller
    node_id spec;   // its call spec
    uint32_t count; // cells in the call spec
    const code& c;  // where the arguments are read
    call_site& site;
    bool positions;      // native or action: refinements are positions, not frame slots
    uint32_t nrefs = 0;  // refinements of a native or action
    uint32_t locals = 0; // /local and the locals of a function or routine
    bool refs_set = false;
    int32_t refs[MAX_NATIVE_REFS];

    gather(const cell* f, const code& cd, call_site& s)
        : fn(f), spec(spec_of(f)), count(cell_count(spec)), c(cd), site(s),
          positions(takes_positions(f->type())) {}

    // The refinement parameters, all unused until a call names one.
    int32_t* refinement_params() {
        if (!refs_set) {
            std::fill(std::begin(refs), std::end(refs), -1);
            refs_set = true;
        }
        return refs;
    }

    cell spec_at(uint32_t k) const { return block::cells_of(spec)[k]; }

    void check(const cell& ts, uint32_t slot, const cell* v) const {
        if (!error::typeset_has(&ts, v->type())) [[unlikely]]
            expect_arg(site, fn, slot, v->type());
    }

    // A literal argument: a paren is evaluated, a get-word gives its word's value, a get-path
    // is read; anything else as it stands. Pushes it; answers the next position.
    uint32_t fetch_literal(uint32_t pos, const cell* v) {
        switch (v->type()) {
        case T_paren: {
            cell p = *v;
            eval_paren(&p);
            return pos + 1;
        }
        case T_get_word: stack::push(context::get_value(v)); return pos + 1;
        case T_get_path: {
            cell p = *v;
            return path_expr(&p, c, pos + 1, true, nullptr);
        }
        default: stack::push(v); return pos + 1;
        }
    }

    // Pushes the argument of typeset [ts] ([kind], frame slot [slot]) from [pos], checked.
    uint32_t fetch_one(const cell& ts, uint32_t kind, uint32_t slot, uint32_t pos) {
        const cell* v = at(c, pos);
        if (!v) {
            if (kind == KIND_LIT && error::typeset_has(&ts, T_unset)) {
                stack::push_slot(); // a literal argument that takes unset! ends a block quietly
                return pos;
            }
            if (site.mode & PATH_ELEMENT) {
                stack::push(&none_value);
                return pos;
            }
            no_arg(site, fn, slot);
        }
        if (kind == KIND_NORMAL) {
            // An operator's right operand is one expression without infix of its own.
            pos = expr_from(c, pos, v, site.infix, false);
            if (es.throw_code) return pos;
        } else if (kind == KIND_GET) {
            cell val = *v;
            if (events_on()) {
                trace_at(EV_FETCH, &c.block, pos, nullptr, &val);
                if (es.throw_code) return pos;
            }
            stack::push(&val);
            if (events_on()) trace_at(EV_PUSH, &c.block, pos, nullptr, &val);
            pos++;
        } else {
            pos = fetch_literal(pos, v);
            if (es.throw_code) return pos;
        }
        check(ts, slot, es.top - 1);
        return pos;
    }

    // The fixed arguments; for a function also false and none for every refinement and its
    // arguments. Reads the closing count.
    uint32_t fixed(uint32_t pos) {
        bool in_fixed = true;
        bool left_given = site.infix; // the left operand is already cell 0
        for (uint32_t k = 0, slot = 0; k < count; k++) {
            cell s = spec_at(k);
            if (s.type() == T_typeset) {
                uint32_t kind = arg_kind(s);
                if (kind == KIND_RETURN) continue;
                if (!in_fixed) {
                    if (!positions) stack::push(&none_value);
                } else if (left_given) {
                    left_given = false;
                    check(s, slot, stack::arg(0));
                } else {
                    pos = fetch_one(s, kind, slot, pos);
                    if (es.throw_code) return pos;
                }
                slot++;
            } else if (s.type() == T_refinement) {
                in_fixed = false;
                if (!positions) stack::push(&false_value);
                slot++;
            } else if (s.type() == T_integer) {
                (positions ? nrefs : locals) = s.w2;
            }
        }
        return pos;
    }

    // The fixed arguments of a call from run-time code: the [argc] values at [args], pushed;
    // with [args] null the frame already holds the first [argc] of them.
    void fixed_from(const cell* args, uint32_t argc) {
        bool in_fixed = true;
        for (uint32_t k = 0, slot = 0; k < count; k++) {
            cell s = spec_at(k);
            if (s.type() == T_typeset) {
                if (arg_kind(s) == KIND_RETURN) continue;
                if (in_fixed) {
                    const cell* v = slot >= argc ? stack::push(&none_value)
                                    : args       ? stack::push(&args[slot])
                                                 : stack::arg(slot);
                    check(s, slot, v);
                } else if (!positions) {
                    stack::push(&none_value);
                }
                slot++;
            } else if (s.type() == T_refinement) {
                in_fixed = false;
                if (!positions) stack::push(&false_value);
                slot++;
            } else if (s.type() == T_integer) {
                (positions ? nrefs : locals) = s.w2;
            }
        }
    }

    bool find(uint32_t symbol, refinement_at& r) const {
        uint32_t canon = symbol::resolve(symbol);
        for (uint32_t k = 0, slot = 0; k < count; k++) {
            cell s = spec_at(k);
            if (s.type() == T_typeset) {
                if (arg_kind(s) != KIND_RETURN) slot++;
            } else if (s.type() == T_refinement) {
                if (symbol::resolve(s.w2) == canon) {
                    r = refinement_at{k, s.w3, slot, 0};
                    for (uint32_t a = k + 1; a < count; a++) {
                        cell t = spec_at(a);
                        if (t.type() != T_typeset) break;
                        if (arg_kind(t) != KIND_RETURN) r.nargs++;
                    }
                    return true;
                }
                slot++;
            }
        }
        return false;
    }

    // The refinement [el] names (a word or refinement), or the errors; [named] holds the
    // refinements named so far.
    refinement_at lookup(const cell& el, const cell& dup_in, named_set& named) {
        refinement_at r{};
        if (!find(el.w2, r)) {
            cell name = site.name;
            error::raise(error::cat_script, error::script_no_refine, &name, &el);
        }
        if (named.seen(r.number))
            error::raise(error::cat_script, error::script_dup_refine, &dup_in);
        return r;
    }

    // Switches refinement [r] on or off and takes its arguments from [pos] (with [skip], an
    // argument of a refinement that is off is passed over unevaluated).
    uint32_t use(const refinement_at& r, bool on, uint32_t pos, bool skip) {
        if (positions) {
            if (on && r.number <= MAX_NATIVE_REFS)
                refinement_params()[r.number - 1] =
                    r.nargs ? static_cast<int32_t>(es.top - es.base) : 0;
        } else {
            *stack::arg(r.slot) = logic::make_value(on);
        }
        uint32_t slot = r.slot + 1;
        for (uint32_t k = r.k + 1; k < count; k++) {
            cell s = spec_at(k);
            if (s.type() != T_typeset) break;
            uint32_t kind = arg_kind(s);
            if (kind == KIND_RETURN) continue;
            if (skip) {
                if (at(c, pos)) pos++;
            } else {
                pos = fetch_one(s, kind, slot, pos);
                if (es.throw_code) return pos;
                if (!positions) {
                    if (on) *stack::arg(slot) = es.top[-1];
                    stack::pop(1);
                } else if (!on) {
                    stack::pop(1);
                }
            }
            slot++;
        }
        return pos;
    }

    // The refinements a path names after the function's own element, in the path's order.
    uint32_t path_refinements(uint32_t pos) {
        named_set named;
        cell path = *site.path;
        cell whole = path;
        whole.w1 = 0;
        uint32_t n = tail_of(&path);
        for (uint32_t e = path.w1; e < n; e++) {
            cell el = block::cells_of(path.w2)[e];
            bool on = true;
            if (el.type() == T_get_word) {
                on = logic::is_true(context::get_value(&el), false);
            } else if (el.type() != T_word) {
                error::raise(error::cat_script, error::script_bad_refine, &el);
            }
            refinement_at r = lookup(el, whole, named);
            pos = use(r, on, pos, false);
            if (es.throw_code) return pos;
        }
        return pos;
    }

    // apply: refinement! values in the block, each followed by an expression whose truth
    // switches it, then its arguments.
    uint32_t block_refinements(uint32_t pos) {
        named_set named;
        for (;;) {
            const cell* v = at(c, pos);
            if (!v || v->type() != T_refinement) return pos;
            cell el = *v;
            refinement_at r = lookup(el, c.block, named);
            bool on = false;
            if (at(c, ++pos)) {
                pos = expr(c, pos, false, false);
                if (es.throw_code) return pos;
                on = logic::is_true(es.top - 1, false);
                stack::pop(1);
            }
            pos = use(r, on, pos, !on && (site.mode & PATH_SKIP_OFF));
            if (es.throw_code) return pos;
        }
    }

    void push_locals() {
        if (!positions) detail::push_locals(locals);
    }
};

// The context a function's compiled code runs in: the object it was selected from, else the
// context its series records, else its name's.
node_id run_context(const cell* f, const call_site& site) {
    if (site.owner && site.owner != context::global()) return site.owner;
    const cell* extra = function::series_cell(f, function::FN_EXTRA);
    if (extra->type() == T_integer) return extra->w2;
    return site.name.w1;
}

// Runs [f] on the gathered frame.
void invoke(const cell* f, gather& g, const call_site& site) {
    switch (f->type()) {
    case T_native:
    case T_action: run_native(f, g.nrefs, g.nrefs ? g.refinement_params() : nullptr); break;
    case T_routine: run_routine(f); break;
    default: exec_function(f, run_context(f, site), &site.ref); break;
    }
}

// Gathers the arguments of [f] (in the frame just pushed) and runs it.
uint32_t fetch_args(const cell* f, const code& c, uint32_t pos, call_site& site) {
    gather g(f, c, site);
    pos = g.fixed(pos);
    if (es.throw_code) return pos;
    if (site.path) {
        pos = g.path_refinements(pos);
    } else if (site.mode & PATH_REFINEMENTS) {
        pos = g.block_refinements(pos);
    }
    if (es.throw_code) return pos;
    g.push_locals();
    if (events_on()) {
        trace_at(EV_CALL, &c.block, pos, &site.ref, f);
        if (es.throw_code) return pos;
    }
    invoke(f, g, site);
    return pos;
}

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
        // The frame becomes a return target as its walk begins (an empty body runs nothing).
        const cell* first;
        code bc = whole_code(&body, first);
        if constexpr (from_call) {
            walk_here(
                bc, first, [&bc](uint32_t i, const cell* v) { return body_first(bc, i, v); },
                FRAME_RETURN_TARGET);
        } else {
            // A function in the stack (a call's result cell) keeps its body alive; run-time
            // code may call one it holds elsewhere.
            root_guard keep_body(&body, off_stack(f));
            walk_here(bc, first, FRAME_RETURN_TARGET);
        }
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
    cell body = *function::series_cell(f, function::FN_BODY);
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

// {== Call specs

namespace {

// The shape word of call spec [spec] (see SHAPE_SIMPLE).
uint32_t call_shape(node_id spec, bool positions, bool routine, uint32_t last) {
    uint32_t n = static_cast<uint32_t>(series::length(spec));
    const cell* s = block::cells_of(spec);
    uint32_t fixed = 0;
    uint32_t k = 0;
    constexpr cell any = typeset::all_types();
    constexpr cell any_type = typeset::standard::any_type;
    constexpr cell integer = typeset::of({T_integer});
    uint32_t untyped = SHAPE_UNTYPED;
    uint32_t every = SHAPE_ANY;
    uint32_t integers = SHAPE_INTEGERS;
    for (; k < n && s[k].type() == T_typeset && arg_kind(s[k]) != KIND_RETURN; k++) {
        if (arg_kind(s[k]) != KIND_NORMAL) return 0;
        if (s[k].w1 != any.w1 || s[k].w2 != any.w2 || s[k].w3 != any.w3) untyped = 0;
        if (s[k].w1 != any_type.w1 || s[k].w2 != any_type.w2 || s[k].w3 != any_type.w3) every = 0;
        if (s[k].w1 != integer.w1 || s[k].w2 != integer.w2 || s[k].w3 != integer.w3) integers = 0;
        fixed++;
    }
    // A return: after the fixed arguments takes no frame cell; none may follow it.
    bool returns = k < n && s[k].type() == T_typeset;
    if (returns && ++k < n && s[k].type() == T_typeset) return 0;
    bool refinements = k < n && s[k].type() == T_refinement;
    if (fixed > SHAPE_FIXED_MASK || last > SHAPE_LAST_MASK) return 0;
    if (positions && last > MAX_NATIVE_REFS) return 0;
    // A routine's return: only documents its result: its plain calls are those of a native.
    bool refined = (refinements && !positions) || (returns && !routine);
    uint32_t simple = refined ? SHAPE_REFINED : SHAPE_SIMPLE;
    uint32_t logic = fixed > 0 && error::typeset_has(s, T_logic) ? SHAPE_FIRST_LOGIC : 0;
    if (untyped || every) integers = 0;
    return simple | untyped | (untyped ? 0 : every) | integers | logic | fixed |
           last << SHAPE_LAST_SHIFT;
}

} // namespace

node_id build_arg_spec(const cell* fn) {
    cell f = callee(fn);
    if (const cell* cached = spec_slot(&f); cached->type() == T_block) return cached->w2;
    int32_t entry_refs = 0;
    if (takes_positions(f.type())) {
        // make takes any spec: the entry is there and fits it, or the call cannot run.
        cell spec{T_block, 0, f.w2, 0};
        entry_refs = native::entry_refinements(f.type(), f.w1 + 1, &spec);
        if (entry_refs == native::ENTRY_NONE) error::raise(error::cat_internal, error::internal_not_done);
        if (entry_refs < 0) error::raise(error::cat_script, error::script_bad_func_def, &spec);
    }
    collector::keep keep_fn(&f);
    node_id out = series::alloc_cells(8);
    collector::keep_node keep_out(&out);
    uint32_t refs = 0;
    uint32_t locals = 0;
    bool in_locals = false;
    for (uint32_t i = 0; i < series::length(f.w2); i++) {
        cell v = block::cells_of(f.w2)[i];
        switch (v.type()) {
        case T_word:
        case T_get_word:
        case T_lit_word:
            if (in_locals) {
                if (v.type() == T_word) locals++;
                break;
            }
            i = append_typeset(out, f.w2, i,
                               v.type() == T_word       ? KIND_NORMAL
                               : v.type() == T_get_word ? KIND_GET
                                                        : KIND_LIT);
            break;
        case T_refinement:
            if (symbol::resolve(v.w2) == words.local) {
                in_locals = true;
                locals = 1;
            } else if (!in_locals) {
                series::append_value(out, cell{T_refinement, 0, v.w2, ++refs});
            }
            break;
        case T_set_word:
            if (symbol::resolve(v.w2) != words.return_) {
                cell spec{T_block, 0, f.w2, 0};
                error::raise(error::cat_script, error::script_bad_func_def, &spec);
            }
            in_locals = false;
            i = append_typeset(out, f.w2, i, KIND_RETURN);
            break;
        default: break; // the attribute block, doc strings
        }
    }
    if (!takes_positions(f.type()) && f.w1) {
        // A frame needs one cell per context word whatever the spec holds after /local.
        uint32_t slots = 0;
        for (uint32_t k = 0, n = static_cast<uint32_t>(series::length(out)); k < n; k++) {
            const cell* s = block::cells_of(out) + k;
            if (s->type() == T_refinement ||
                (s->type() == T_typeset && arg_kind(*s) != KIND_RETURN))
                slots++;
        }
        uint32_t words = context::word_count(f.w1);
        if (words > slots + locals) locals = words - slots;
    }
    // A native's entry takes a parameter for each of its refinements, the spec's or not.
    uint32_t last = takes_positions(f.type()) ? uint32_t(entry_refs) : locals;
    if (last) series::append_value(out, integer::make_value(static_cast<int32_t>(last)));
    uint32_t shape = call_shape(out, takes_positions(f.type()), f.type() == T_routine, last);
    *spec_slot(&f) = cell{T_block, 0, out, shape};
    return out;
}

void push_refinement_defaults(const cell* spec) {
    uint32_t n = static_cast<uint32_t>(series::length(spec->w2));
    const cell* s = block::cells_of(spec->w2);
    bool after = false;
    for (uint32_t i = spec->w1; i < n; i++) {
        uint8_t t = s[i].type();
        if (t == T_refinement) {
            stack::push(&false_value);
            after = true;
        } else if (after && (t == T_word || t == T_get_word || t == T_lit_word)) {
            stack::push(&none_value);
        }
    }
}

// }==
// {== Calls

namespace detail {

cell op_source(const cell* fn) {
    uint8_t source = op::source_type(fn);
    cell f = *fn;
    f.header = (fn->header & ~(CELL_TYPE_MASK | OP_SOURCE_MASK)) | source;
    if ((source == T_function || source == T_routine) && f.w1) {
        const cell* owner = context::owner_of(f.w1); // the function itself, flags and all
        if (owner->type() == source && owner->w3 == f.w3) f = *owner;
    }
    return f;
}

void plain_no_arg(const cell* name, const cell* fn, uint32_t slot) {
    call_site site{*name, *name, nullptr, 0, 0, false};
    no_arg(site, fn, slot);
}

void plain_expect_arg(const cell* name, const cell* fn, uint32_t slot, uint8_t type) {
    call_site site{*name, *name, nullptr, 0, 0, false};
    expect_arg(site, fn, slot, type);
}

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
// a function's call (mostly) goes to call_func_step at once. Out of line, so that the call
// whose argument it is keeps no more stack.
namespace {
[[gnu::noinline]] uint32_t arg_call(const code& c, uint32_t i, const cell* w, const cell* slot) {
    if (slot->type() == T_function) {
        const cell* sc = simple_spec(slot);
        if (sc && !may_be_number_call(sc)) {
            native_stack::check();
            return func_call_step(slot, sc, c, i + 1, w, false);
        }
    }
    return expr_word(c, i, w, slot, false);
}
} // namespace

// The fixed arguments of a call of [fn] (call spec [spec], [shape] its shape word) from [pos],
// pushed and checked, errors naming [name]; answers the position after them. Events were off
// when the call was chosen.
ZYL_INLINE uint32_t fixed_args(const cell* fn, node_id spec, uint32_t shape, const code& c,
                               uint32_t pos, const cell* name) {
    uint32_t fixed = shape & SHAPE_FIXED_MASK;
    for (uint32_t k = 0; k < fixed; k++) {
        const cell* v = at(c, pos);
        if (!v) plain_no_arg(name, fn, k);
        uint8_t t = v->type();
        // A word's value, or an integer with an operator after it: read here (tested first,
        // the common case).
        const cell* n = nullptr;
        if (t == T_word) {
            n = quick_value(v);
        } else if (is_inert(t) && !events_on()) {
            if (!may_continue(c, pos + 1)) {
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
                pos = int_run(c, pos + 1, x, w, op);
                *stack::push_slot() = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
            } else if (word_pushes(n->type())) {
                stack::push(n);
                op = op_at(c, ++pos, w);
            } else {
                op = nullptr;
                pos = arg_call(c, pos, v, n); // a call, mostly
                if (es.throw_code) return pos;
            }
            if (op) {
                pos = infix_plain_at(c, pos, w, op);
                if (es.throw_code) return pos;
            }
        } else if (cell x; !events_on() && read_arg(v, t, x)) {
            // pushed as read_arg reads it, then what goes on from there
            *stack::push_slot() = x;
            const cell* w;
            if (const cell* op = op_at(c, ++pos, w)) pos = infix_plain_at(c, pos, w, op);
            if (es.throw_code) return pos;
        } else {
            // Events are off for the first argument (the call was chosen with them off).
            pos = k == 0 ? expr_plain(c, pos, v, false, false) : expr_from(c, pos, v, false, false);
            if (es.throw_code) return pos;
        }
    check:
        uint8_t vt = es.top[-1].type();
        if (!arg_taken(shape, spec, k, vt)) [[unlikely]]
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

// A prefix call with no path, no apply mode and no events, of a callable whose call spec has
// a simple shape ([spec_cell] its cached spec cell): the arguments are fetched by count and
// the callee runs without a walk of its spec.
// [REF_IS_NAME]: the call's word is what traces show, kept once. [FIRST]: the call is the
// first expression of walk [c] (a paren's), whose position its function's frame records
// while the arguments are fetched: the frame below need not (see paren_call); a paren's call
// is a function's, which the caller keeps with a root. [FUNC]: [fnp] is known to be a
// function!.
template <bool REF_IS_NAME, bool FIRST = false, bool FUNC = FIRST>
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
    pos = fixed_args(fn, spec, shape, c, pos, name);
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
        push_locals(last);
        const cell* code_cell = function::series_cell(fn, function::FN_CODE);
        if (code_cell->type() == T_integer) {
            if (FIRST) es.ftop[-1].header &= ~(FRAME_WALK | 0xFFu); // the body records none
            exec_code(fn, static_cast<int32_t>(code_cell->w2));
        } else if (!exec_body_plain<true>(fn)) {
            if (FIRST) es.ftop[-1].header &= ~(FRAME_WALK | 0xFFu);
            exec_body_scoped(fn, ref);
        }
        if (es.throw_code) return pos;
        stack::unwind();
        return pos;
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
    return step_end(c, call_plain_inline<true>(fnp, spec_cell, c, pos, name, name), no_infix);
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

namespace {

// A refinement a path names, found in a call spec before the call starts.
struct path_ref {
    uint32_t k;      // its cell in the call spec
    uint32_t number; // from 1
    uint32_t slot;   // its argument slot, for error reports
    uint32_t nargs;  // its arguments
};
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
    const cell* s = block::cells_of(spec);
    uint32_t count = cell_count(spec);
    uint32_t canon = symbol::resolve(symbol);
    uint32_t k = 0;
    uint32_t slot = 0;
    for (; k < count; k++) {
        if (s[k].type() == T_typeset) {
            if (arg_kind(s[k]) != KIND_RETURN) slot++;
        } else if (s[k].type() == T_refinement) {
            if (symbol::resolve(s[k].w2) == canon) break;
            slot++;
        }
    }
    if (k == count) return false;
    path_ref r{k, s[k].w3, slot, 0};
    for (uint32_t a = k + 1; a < count && s[a].type() == T_typeset; a++) {
        uint32_t kind = arg_kind(s[a]);
        if (kind == KIND_RETURN) continue;
        if (kind != KIND_NORMAL) {
            r.nargs = NOT_NORMAL;
            break;
        }
        r.nargs++;
    }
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
        if (!error::typeset_has(block::cells_of(spec) + k, vt)) [[unlikely]]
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
// when the call was chosen. [POSITIONS]: the callee is a native or action.
template <bool POSITIONS>
ZYL_INLINE uint32_t call_refined(const cell* fnp, const cell* spec_cell, const code& c,
                                 uint32_t pos, call_site& site, const path_ref* refs,
                                 uint32_t nrefs) {
    uint32_t shape = spec_cell->w3;
    node_id spec = spec_cell->w2;
    uint32_t last = shape_last(shape);
    cell* fn = stack::push(fnp); // the result cell keeps the callee alive
    uint8_t t = fn->type();
    constexpr bool positions = POSITIONS;
    stack::mark(&site.name, frame_bits(t == T_function ? MARK_INTERP_FUNC : MARK_INTERP_NATIVE));
    pos = fixed_args(fn, spec, shape, c, pos, &site.name);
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
        pos = refinement_args(fn, spec, r, c, pos, site, !positions);
        if (es.throw_code) return pos;
    }
    if (!positions) push_locals(last);
    cell f = *fn;
    if (events_on()) {
        trace_at(EV_CALL, &c.block, pos, &site.ref, &f);
        if (es.throw_code) return pos;
    }
    if (positions) {
        run_native(&f, last, params);
    } else if (t == T_routine) {
        call_routine(&f);
    } else {
        exec_function(&f, run_context(&f, site), &site.ref);
    }
    if (es.throw_code) return pos;
    stack::unwind();
    if (events_on()) {
        trace_at(EV_RETURN, &c.block, pos, &site.ref, es.top - 1);
        if (es.throw_code) return pos;
    }
    stack::move_top_down();
    return pos;
}

// A call without path of a function or routine that call_plain does not take: one with
// refinements, or a function with a return: (SHAPE_REFINED).
[[gnu::noinline]] uint32_t call_frame_plain(const cell* fn, const cell* sc, const code& c,
                                            uint32_t pos, call_site& site) {
    return call_refined<false>(fn, sc, c, pos, site, nullptr, 0);
}

uint32_t call_general(const cell* fn, const code& c, uint32_t pos, call_site& site);

// A path call (site.path) of [fn], its call spec cell [sc] built, events off, no apply mode:
// call_refined when its shape and the path's refinements allow, else the general gathering.
[[gnu::noinline]] uint32_t call_path_refined(const cell* fn, const cell* sc, const code& c,
                                             uint32_t pos, call_site& site) {
    uint8_t t = fn->type();
    bool positions = t == T_native || t == T_action;
    uint32_t shape = sc->w3;
    path_ref refs[MAX_PATH_REFS];
    uint32_t nrefs;
    if (!(shape & (positions ? SHAPE_SIMPLE : SHAPE_REFINED)) ||
        !find_path_refs(sc->w2, site.path, refs, nrefs))
        return call_general(fn, c, pos, site);
    return positions ? call_refined<true>(fn, sc, c, pos, site, refs, nrefs)
                     : call_refined<false>(fn, sc, c, pos, site, refs, nrefs);
}

// call past its plain and refined routes: the general gathering, with events.
[[gnu::noinline]] uint32_t call_general(const cell* fn, const code& c, uint32_t pos,
                                        call_site& site) {
    // A prefix call keeps its function in its result cell, but only from step 3 on: a tracer
    // running before may rebind the word it came from.
    root_guard keep_fn(fn, site.infix || events_on());
    if (events_on()) {
        trace_at(EV_OPEN, &c.block, pos, &site.ref, fn);
        if (es.throw_code) return pos;
    }
    if (!site.infix) stack::push(fn);
    cell f = callee(fn);
    uint8_t t = f.type();
    if (!is_callable(t)) runtime_error(RT_NO_SWITCH);
    uint32_t bits = frame_bits(t == T_function ? MARK_INTERP_FUNC : MARK_INTERP_NATIVE);
    if (site.infix) {
        es.top--; // the left operand becomes the frame's cell 0
        stack::mark(&site.name, bits);
        es.top++;
    } else {
        stack::mark(&site.name, bits);
    }
    uint32_t j = fetch_args(&f, c, pos, site);
    if (es.throw_code) return j;
    stack::unwind();
    if (events_on()) {
        trace_at(EV_RETURN, &c.block, j, &site.ref, es.top - 1);
        if (es.throw_code) return j;
    }
    if (!site.infix) stack::move_top_down();
    return j;
}

// An operator call (site.infix, events off, no apply mode) whose left operand is pushed: when
// the operator runs a native or action of two normal arguments and no refinements, the
// general gathering's frame, checks and order, without its walk of the spec.
[[gnu::noinline]] uint32_t call_infix(const cell* fn, const code& c, uint32_t pos,
                                      call_site& site) {
    cell f = callee(fn);
    uint8_t t = f.type();
    if (t != T_native && t != T_action) return call_general(fn, c, pos, site);
    const cell* sc = spec_slot(&f);
    uint32_t shape = sc->w3;
    if (sc->type() != T_block || !(shape & SHAPE_SIMPLE) || (shape & SHAPE_FIXED_MASK) != 2)
        return call_general(fn, c, pos, site);
    root_guard keep_fn(fn); // the right operand may rebind the operator's word
    // The left operand becomes the frame's cell 0.
    es.top--;
    stack::mark(&site.name, frame_bits(MARK_INTERP_NATIVE));
    es.top++;
    node_id spec = sc->w2;
    for (uint32_t k = 0; k < 2; k++) {
        if (k == 1) {
            // The right operand is one expression without infix of its own.
            const cell* v = at(c, pos);
            if (!v) plain_no_arg(&site.name, &f, 1);
            pos = expr_from(c, pos, v, true, false);
            if (es.throw_code) return pos;
        }
        uint8_t vt = es.top[-1].type();
        if (!arg_taken(shape, spec, k, vt)) [[unlikely]]
            plain_expect_arg(&site.name, &f, k, vt);
    }
    if (events_on()) { // switched on by the right operand
        trace_at(EV_CALL, &c.block, pos, &site.ref, &f);
        if (es.throw_code) return pos;
    }
    run_native(&f, shape_last(shape), UNUSED_REFS);
    if (es.throw_code) return pos;
    stack::unwind();
    if (events_on()) trace_at(EV_RETURN, &c.block, pos, &site.ref, es.top - 1);
    return pos;
}

} // namespace

namespace detail {

void forget_refinements() { std::memset(ref_cache, 0, sizeof ref_cache); }

// Chooses the route and enters it by a jump: the common calls keep no frame here.
uint32_t call(const cell* fn, const code& c, uint32_t pos, call_site& site) {
    native_stack::check();
    if (!site.infix && !site.mode && !events_on()) {
        uint8_t t = fn->type();
        if (t == T_native || t == T_action || t == T_function || t == T_routine) {
            const cell* sc = spec_slot(fn);
            if (sc->type() == T_block) {
                if (site.path) return call_path_refined(fn, sc, c, pos, site);
                if (sc->w3 & SHAPE_SIMPLE) return call_plain(fn, sc, c, pos, &site.name, &site.ref);
                if ((sc->w3 & SHAPE_REFINED) && (t == T_routine || t == T_function))
                    return call_frame_plain(fn, sc, c, pos, site);
            }
        }
    } else if (site.infix && !site.mode && !events_on() && fn->type() == T_op) {
        return call_infix(fn, c, pos, site);
    }
    return call_general(fn, c, pos, site);
}

void finish_infix_call(const cell* op, const cell* name) {
    cell f = callee(op);
    call_site site{*name, *name, nullptr, 0, 0, true};
    code none_code = make_code(nullptr, 0);
    gather g(&f, none_code, site);
    g.fixed_from(nullptr, static_cast<uint32_t>(es.top - es.base));
    g.push_locals();
    invoke(&f, g, site);
    if (es.throw_code) return;
    stack::unwind();
}

} // namespace detail

uint32_t call_function(const cell* fn, const cell* block, uint32_t pos, uint32_t tail, bool push,
                       const cell* name, const cell* path, uint32_t mode) {
    code c = make_code(block, tail);
    root_guard keep_block(&c.block);
    cell frame_name = frame_word(es.anon_symbol);
    if (name && name->type() == T_word) frame_name = *name;
    cell p = path ? *path : none_value;
    call_site site{frame_name, name ? *name : none_value, path ? &p : nullptr, 0, mode, false};
    cell f = *fn;
    uint32_t j = call(&f, c, pos, site);
    if (es.throw_code) return j;
    if (!push) stack::set_last_keep(es.top - 1);
    return j;
}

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
    } else {
        exec_body(&f, ref);
    }
}

void call_routine(const cell* fn) { detail::run_routine(fn); }

cell* call_with(const cell* fn, const cell* args, uint32_t argc) {
    native_stack::check();
    cell* result = stack::push(fn);
    cell f = callee(fn);
    if (!is_callable(f.type())) error::raise(error::cat_script, error::script_invalid_arg, &f);
    call_site site{frame_word(es.anon_symbol), none_value, nullptr, 0, 0, false};
    code none_code = make_code(nullptr, 0);
    build_arg_spec(&f); // before the frame: the arguments are pushed with no allocation between
    stack::mark(&site.name,
                frame_bits(f.type() == T_function ? MARK_INTERP_FUNC : MARK_INTERP_NATIVE));
    gather g(&f, none_code, site);
    g.fixed_from(args, argc);
    g.push_locals();
    invoke(&f, g, site);
    if (es.throw_code) return nullptr;
    stack::unwind();
    stack::move_top_down();
    return result;
}

// }==

} // namespace zyl::interp
