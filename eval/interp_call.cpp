// eval/interp_call.cpp: calls by the general route: the call spec walked to gather the
// arguments and refinements on the stack, with events, then the callee run; the choice of
// route for every call, and the entries that call from run-time code.
//
// A call's frame holds, from its base: for a native or action the fixed arguments, then the
// arguments of the refinements used, in the order the call names them (each refinement gets
// the position of its first argument); for a function or routine one cell per word of its
// context in spec order: the arguments, each refinement (logic!) followed by its arguments
// (none when unused), then /local (false) and the locals (none). The plain routes
// (interp_call_plain.cpp) and the forms that stand for a call must leave exactly that.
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
#include "eval/natives.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"
#include "runtime/values.h"

namespace zyl::interp {

using namespace detail;

namespace {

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

    // The walk of the call spec for a call's fixed arguments: [arg](s, kind, slot) takes each
    // (its typeset, kind and frame slot) and answers false to stop; a function's frame also
    // gets false for every refinement and none for each of their arguments. Reads the closing
    // count.
    template <typename Arg> void fixed_walk(Arg arg) {
        bool in_fixed = true;
        for (uint32_t k = 0, slot = 0; k < count; k++) {
            cell s = spec_at(k);
            if (s.type() == T_typeset) {
                uint32_t kind = arg_kind(s);
                if (kind == KIND_RETURN) continue;
                if (!in_fixed) {
                    if (!positions) stack::push(&none_value);
                } else if (!arg(s, kind, slot)) {
                    return;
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

    // The fixed arguments from [pos] of the walk.
    uint32_t fixed(uint32_t pos) {
        bool left_given = site.infix; // the left operand is already cell 0
        fixed_walk([&](const cell& s, uint32_t kind, uint32_t slot) {
            if (left_given) {
                left_given = false;
                check(s, slot, stack::arg(0));
                return true;
            }
            pos = fetch_one(s, kind, slot, pos);
            return !es.throw_code;
        });
        return pos;
    }

    // The fixed arguments of a call from run-time code: the [argc] values at [args], pushed;
    // with [args] null the frame already holds the first [argc] of them.
    void fixed_from(const cell* args, uint32_t argc) {
        fixed_walk([&](const cell& s, uint32_t, uint32_t slot) {
            const cell* v = slot >= argc ? stack::push(&none_value)
                            : args       ? stack::push(&args[slot])
                                         : stack::arg(slot);
            check(s, slot, v);
            return true;
        });
    }

    // The refinement [el] names (a word or refinement), or the errors; [named] holds the
    // refinements named so far.
    spec_ref lookup(const cell& el, const cell& dup_in, named_set& named) {
        spec_ref r{};
        bool normal;
        if (!find_refinement(spec, el.w2, r, normal)) {
            cell name = site.name;
            error::raise(error::cat_script, error::script_no_refine, &name, &el);
        }
        if (named.seen(r.number))
            error::raise(error::cat_script, error::script_dup_refine, &dup_in);
        return r;
    }

    // Switches refinement [r] on or off and takes its arguments from [pos] (with [skip], an
    // argument of a refinement that is off is passed over unevaluated).
    uint32_t use(const spec_ref& r, bool on, uint32_t pos, bool skip) {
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
            spec_ref r = lookup(el, whole, named);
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
            spec_ref r = lookup(el, c.block, named);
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

} // namespace

// call past its plain and refined routes: the general gathering, with events.
[[gnu::noinline]] uint32_t detail::call_general(const cell* fn, const code& c, uint32_t pos,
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

namespace {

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
        if (!arg_taken(spec, k, vt)) [[unlikely]]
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

// {== Calls

namespace detail {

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
