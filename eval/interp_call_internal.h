// eval/interp_call_internal.h: what the units of calls share: the kinds of arguments in a
// call spec, the spec of a callable, the errors of a call, and running a native, action or
// routine on a frame just filled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "eval/actions.h"
#include "eval/interp_internal.h"
#include "eval/natives.h"

namespace zyl::interp::detail {

constexpr uint32_t MAX_NATIVE_REFS = 16; // natives and actions have at most 12
// The refinement parameters of a call that uses none.
constexpr int32_t UNUSED_REFS[MAX_NATIVE_REFS] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                  -1, -1, -1, -1, -1, -1, -1, -1};

enum arg_kind_t : uint32_t { KIND_NORMAL = 0, KIND_GET = 1, KIND_LIT = 2, KIND_RETURN = 3 };

ZYL_INLINE uint32_t arg_kind(const cell& ts) {
    return (ts.header & TYPESET_ARG_KIND_MASK) >> TYPESET_ARG_KIND_SHIFT;
}
inline bool takes_positions(uint8_t t) { return t == T_native || t == T_action; }

// The cell of [fn]'s own series that keeps its call spec.
inline cell* spec_slot(const cell* fn) { return const_cast<cell*>(spec_cell_of(fn)); }

// The call spec of [fn] (no op!), built when it is not yet.
inline node_id spec_of(const cell* fn) {
    const cell* cached = spec_slot(fn);
    return cached->type() == T_block ? cached->w2 : build_arg_spec(fn);
}

// Cells in cell series [n].
inline uint32_t cell_count(node_id n) { return memory::buffer_of(n)->used_bytes() / sizeof(cell); }

// One refinement of a call spec as a call uses it.
struct spec_ref {
    uint32_t k;      // its cell in the call spec
    uint32_t number; // from 1
    uint32_t slot;   // its cell in a function's frame (a native's: for error reports)
    uint32_t nargs;  // its arguments
};
// The refinement that [symbol] names in call spec [spec] into [out], [normal] whether all its
// arguments are normal ones; false when the spec has none of that name.
bool find_refinement(node_id spec, uint32_t symbol, spec_ref& out, bool& normal);

// The errors of a call reached as [site] of [fn]: its argument [slot] is missing, or of
// datatype [type], which it does not take.
[[noreturn]] void no_arg(const call_site& site, const cell* fn, uint32_t slot);
[[noreturn]] void expect_arg(const call_site& site, const cell* fn, uint32_t slot, uint8_t type);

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
    if (es.end - es.top > static_cast<ptrdiff_t>(locals)) {
        // room for all, as the pushes one by one would find it: filled with one test
        cell* c = es.top;
        c[0] = false_value;
        for (uint32_t i = 1; i < locals; i++) c[i] = none_value;
        es.top = c + locals;
        return;
    }
    stack::push(&false_value);
    for (uint32_t i = 1; i < locals; i++) stack::push(&none_value);
}

// The context a function's compiled code runs in: the object it was selected from, else the
// context its series records, else its name's.
inline node_id run_context(const cell* f, const call_site& site) {
    if (site.owner && site.owner != context::global()) return site.owner;
    const cell* extra = function::series_cell(f, function::FN_EXTRA);
    if (extra->type() == T_integer) return extra->w2;
    return site.name.w1;
}

// A call of function or routine [fn] without path that call_plain does not take: one with
// refinements, or a function with a return: (SHAPE_REFINED); [sc] its spec cell.
uint32_t call_frame_plain(const cell* fn, const cell* sc, const code& c, uint32_t pos,
                          call_site& site);
// A path call (site.path) of [fn], its call spec cell [sc] built, events off, no apply mode.
uint32_t call_path_refined(const cell* fn, const cell* sc, const code& c, uint32_t pos,
                           call_site& site);
// The general gathering: a call by its spec's walk, with events.
uint32_t call_general(const cell* fn, const code& c, uint32_t pos, call_site& site);

} // namespace zyl::interp::detail
