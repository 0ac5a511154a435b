// eval/interp_spec.cpp: call specs: the spec of a callable read once into the cells a call
// uses (a typeset per argument, its kind, the refinements by number, the count of locals),
// with a shape word that tells the plain routes what the spec holds; and the errors a call
// raises, which name the argument from the spec.
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/native.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "eval/interp.h"
#include "eval/interp_call_internal.h"
#include "eval/interp_internal.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/values.h"

namespace zyl::interp {

using namespace detail;

namespace {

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

} // namespace

[[noreturn]] void detail::no_arg(const call_site& site, const cell* fn, uint32_t slot) {
    cell name = site.name;
    cell arg = spec_word(fn, slot);
    error::raise(error::cat_script, error::script_no_arg, &name, &arg);
}

[[noreturn]] void detail::expect_arg(const call_site& site, const cell* fn, uint32_t slot, uint8_t type) {
    cell name = site.name;
    cell datatype = datatype::make_value(type);
    cell arg = spec_word(fn, slot);
    error::raise(error::cat_script, error::script_expect_arg, &name, &datatype, &arg);
}

namespace {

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

bool detail::find_refinement(node_id spec, uint32_t symbol, spec_ref& out, bool& normal) {
    const cell* s = block::cells_of(spec);
    uint32_t count = cell_count(spec);
    uint32_t canon = symbol::resolve(symbol);
    for (uint32_t k = 0, slot = 0; k < count; k++) {
        if (s[k].type() == T_typeset) {
            if (arg_kind(s[k]) != KIND_RETURN) slot++;
        } else if (s[k].type() == T_refinement) {
            if (symbol::resolve(s[k].w2) == canon) {
                out = spec_ref{k, s[k].w3, slot, 0};
                normal = true;
                for (uint32_t a = k + 1; a < count && s[a].type() == T_typeset; a++) {
                    uint32_t kind = arg_kind(s[a]);
                    if (kind == KIND_RETURN) continue;
                    normal = normal && kind == KIND_NORMAL;
                    out.nargs++;
                }
                return true;
            }
            slot++;
        }
    }
    return false;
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

} // namespace detail

// }==

} // namespace zyl::interp
