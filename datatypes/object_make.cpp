// datatypes/object_make.cpp: object! construction: make from a block or an object, copies
// (methods re-made for the copy), construct, and set on an object. Layouts are in
// datatypes/object.h.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "eval/actions.h"
#include "eval/interp.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/error.h"
#include "runtime/values.h"
#include "runtime/words.h"

namespace zyl::object {

// {== Internal functions

namespace {

// The types a deep copy of an object copies: the block, string and path families.
bool is_copied_deep(uint8_t t) {
    return (t >= T_block && t <= T_url) || (t >= T_path && t <= T_get_path) || t == T_tag ||
           t == T_email || t == T_ref;
}

// The types a prototype's series copy takes: those and vector!, binary!, image!.
inline bool is_copied_proto(uint8_t t) {
    return is_copied_deep(t) || t == T_vector || t == T_binary || t == T_image;
}

// Replaces value [index] of [ctx] by its shallow copy, through its type's copy action (a type
// without one keeps the value); answers the value now in the slot.
cell copy_value_at(node_id ctx, uint32_t index) {
    cell* v = stack::push(context::value_at(ctx, index)); // rooted while the copy is made
    if (datatype::action(v->type(), A_copy)) {
        uint32_t flags = v->header & ~CELL_TYPE_MASK;
        cell c = *actions::copy_typed(v, nullptr, false, nullptr);
        c.header = (c.header & CELL_TYPE_MASK) | flags;
        *context::value_at(ctx, index) = c; // re-derived: the copy may have moved the values
    }
    stack::pop(1);
    return *context::value_at(ctx, index);
}

// Copies the series values of [ctx] that [copied] selects and re-makes its functions.
void refresh_values(node_id ctx, bool (*copied)(uint8_t), bool bind_blocks) {
    for (uint32_t i = 0; i < context::word_count(ctx); i++) {
        uint8_t t = context::value_at(ctx, i)->type();
        if (t == T_function) {
            rebind_function(ctx, i);
        } else if (copied(t)) {
            cell c = copy_value_at(ctx, i);
            if (bind_blocks && series::is_any_block(c.type())) context::bind(&c, ctx, true);
        }
    }
}

// Whether [w] is one of the words [name]s: the canonical symbols of predefined names.
inline bool is_symbol(const cell* w, uint32_t name) {
    return detail::known_q(name) && symbol::resolve(w->w2) == symbol::resolve(name);
}

// The value a construct spec gives to the set-words before [v]: the logic words and none
// stand for their values unless [only].
cell construct_value(const cell& v, bool only) {
    if (only || v.type() != T_word) return v;
    if (is_symbol(&v, words::sym.true_) || is_symbol(&v, words::sym.yes) ||
        is_symbol(&v, words::sym.on))
        return true_value;
    if (is_symbol(&v, words::sym.false_) || is_symbol(&v, words::sym.no) ||
        is_symbol(&v, words::sym.off))
        return false_value;
    if (is_symbol(&v, words::sym.none)) return none_value;
    return v;
}

// The set-words of block [spec] from its index: room enough for the fields a spec makes, so
// that the context neither grows nor keeps spare cells.
uint32_t set_word_count(const cell* spec) {
    uint32_t n = 0;
    const cell* v = block::cells_of(spec->w2);
    for (uint32_t i = spec->w1, len = static_cast<uint32_t>(series::length(spec->w2)); i < len; i++)
        n += v[i].type() == T_set_word;
    return n;
}

// Whether object context [ctx] has a word of [symbol] (any case). A small context's list is
// first searched for the very symbol, which a spec mostly spells as its prototype does.
bool has_field(node_id ctx, uint32_t symbol) {
    if (context::cell_of(ctx)->header & CTX_SMALL) {
        const cell* w = context::word_at(ctx, 0);
        for (uint32_t i = 0, n = context::word_count(ctx); i < n; i++)
            if (w[i].w2 == symbol) return true;
    }
    return context::find_word(ctx, symbol, true) >= 0;
}

// The fields that block [spec] adds to object context [ctx]: its set-words, from its index,
// of a name neither [ctx] nor an earlier set-word has, counted up to SMALL_WORDS (a context
// with more gets a table and grows by itself), so that a copy made for the spec is made with
// room for exactly these and keeps no spare cells.
uint32_t new_field_count(const cell* spec, node_id ctx) {
    uint32_t n = 0;
    const cell* v = block::cells_of(spec->w2);
    uint32_t from = spec->w1, len = static_cast<uint32_t>(series::length(spec->w2));
    for (uint32_t i = from; i < len && n < context::SMALL_WORDS; i++) {
        if (v[i].type() != T_set_word || has_field(ctx, v[i].w2)) continue;
        uint32_t s = symbol::resolve(v[i].w2);
        uint32_t j = from;
        while (j < i && !(v[j].type() == T_set_word && symbol::resolve(v[j].w2) == s)) j++;
        n += j == i;
    }
    return n;
}

[[noreturn]] void raise_no_cycle() {
    cycles::reset();
    error::raise(error::cat_internal, error::internal_no_cycle);
}

// Stores [v] into field [i] of [obj] with its changed-mark; an object with hooks sees the
// assignment through on-change*, unless the field is a hook itself.
void assign_field(const cell& obj, uint32_t i, const cell& v) {
    node_id ctx = obj.w1;
    cell* slot = context::value_at(ctx, i);
    cell old = *slot;
    *slot = v;
    cell* entry = context::word_at(ctx, i);
    entry->header |= WORD_CHANGED;
    cell w = *entry;
    w.header = T_word;
    if (obj.w3 == 0 || detail::is_hook_word(&w)) return;
    cell* saved = es.top;
    stack::push(&old); // rooted while the hook runs
    fire_on_change(&obj, &w, &old, &v);
    if (es.throw_code == THROW_NONE) es.top = saved;
}

// The error of set when the source leaves field [i] of [obj] unset.
[[noreturn]] void raise_need_value(const cell& obj, uint32_t i) {
    cell w = *context::word_at(obj.w1, i);
    w.header = T_word;
    error::raise(error::cat_script, error::script_need_value, &w);
}

// The source value of field [i] of [target] for set: the block's value in field order, or
// the source object's field of that name; null when there is none.
const cell* source_value(const cell& target, uint32_t i, const cell& src) {
    if (src.type() == T_block) {
        uint32_t at = src.w1 + i;
        return at < series::length(src.w2) ? block::cells_of(src.w2) + at : nullptr;
    }
    const cell* w = context::word_at(target.w1, i);
    int32_t j = context::find_word(src.w1, w->w2, true);
    return j < 0 ? nullptr : context::value_at(src.w1, static_cast<uint32_t>(j));
}

// Where each word of one word list is in another, kept for the last few pairs of lists: set
// between objects of the same two layouts (a face and its options, say) looks no name up
// again, it only checks that both lists still hold the same symbols.
class field_maps {
  public:
    static constexpr uint32_t MAX_WORDS = 64;

    // A field of the target list and where the source list has its word.
    struct pair {
        uint32_t target, source;
    };

    // Fills [out] with a pair for each of [target]'s first [n] words that [source] has, in
    // the target's order, and [count] with their number; false when [n] is beyond MAX_WORDS.
    bool find(node_id target, uint32_t n, node_id source, pair* out, uint32_t& count) {
        if (n > MAX_WORDS) return false;
        uint32_t sn = context::word_count(source);
        for (entry& e : entries_) {
            if (e.target.size() != n || e.source.size() != sn) continue;
            if (!same(e.target, target) || !same(e.source, source)) continue;
            return answer(e, out, count);
        }
        entry& e = entries_[next_];
        next_ = (next_ + 1) % N_ENTRIES;
        e.target.resize(n);
        e.source.resize(sn);
        e.pairs.clear();
        for (uint32_t i = 0; i < n; i++) e.target[i] = context::word_at(target, i)->w2;
        for (uint32_t i = 0; i < sn; i++) e.source[i] = context::word_at(source, i)->w2;
        for (uint32_t i = 0; i < n; i++) {
            int32_t j = context::find_word(source, e.target[i], true);
            if (j >= 0) e.pairs.push_back(pair{i, static_cast<uint32_t>(j)});
        }
        return answer(e, out, count);
    }

  private:
    static constexpr uint32_t N_ENTRIES = 4;
    struct entry {
        std::vector<uint32_t> target, source; // the symbols of the two lists
        std::vector<pair> pairs;
    };

    static bool answer(const entry& e, pair* out, uint32_t& count) {
        std::copy(e.pairs.begin(), e.pairs.end(), out);
        count = static_cast<uint32_t>(e.pairs.size());
        return true;
    }

    static bool same(const std::vector<uint32_t>& syms, node_id ctx) {
        const cell* w = context::word_at(ctx, 0);
        const uint32_t* k = syms.data();
        size_t n = syms.size(), i = 0;
        // Four words a round, into two sums: a face's lists are some fifty words.
        uint32_t differ = 0, differ2 = 0;
        for (; i + 4 <= n; i += 4) {
            differ |= (w[i].w2 ^ k[i]) | (w[i + 1].w2 ^ k[i + 1]);
            differ2 |= (w[i + 2].w2 ^ k[i + 2]) | (w[i + 3].w2 ^ k[i + 3]);
        }
        for (; i < n; i++) differ |= w[i].w2 ^ k[i];
        return (differ | differ2) == 0;
    }

    entry entries_[N_ENTRIES];
    uint32_t next_ = 0;
};

field_maps set_maps;

// set_from's assignments from source object [src] of [sn] words through the [count] pairs of
// a field_maps answer, the source's values read once between assignments (the hook of one
// may change them): answers where the assignments by name go on when a hook added a word to
// the source, else [n] (all done, or an error thrown).
uint32_t assign_mapped(const cell& obj, uint32_t n, const cell& src, uint32_t sn,
                       const field_maps::pair* pairs, uint32_t count, bool some) {
    const cell* values = context::value_at(src.w1, 0);
    for (uint32_t k = 0; k < count; k++) {
        // Most of an options object's fields are none, passed over by set/some one read each.
        if (some && values[pairs[k].source].type() == T_none) continue;
        cell v = values[pairs[k].source];
        assign_field(obj, pairs[k].target, v);
        if (es.throw_code != THROW_NONE) return n;
        if (context::word_count(src.w1) != sn) return pairs[k].target + 1;
        values = context::value_at(src.w1, 0);
    }
    return n;
}

// The map of an object's words, filled the first time one of its functions' bodies needs a
// walk (a body copied from a record needs none).
using lazy_binding = std::optional<context::outer_binding>;

// rebind_function, the object's words mapped once for all its functions when [held] is given.
void remake_function(node_id ctx, uint32_t index, lazy_binding* held);

} // namespace

// }==
// {== Construction

bool copy_into(const cell* source, cell* target, bool deep, const cell* types, bool rehook,
               uint32_t extra) {
    cell src = *source;
    collector::keep k_src{&src};
    node_id sctx = src.w1;
    if ((deep || types) && cycles::find(sctx)) raise_no_cycle();
    cell clone = src;
    node_id ctx = context::clone(&clone, context::KIND_OBJECT, extra);
    uint32_t n = context::word_count(sctx);
    std::memcpy(context::value_at(ctx, 0), context::value_at(sctx, 0), n * sizeof(cell));
    *target = cell{src.header, ctx, src.w2, rehook ? 0 : src.w3};
    store_owner(target);
    bool series = true; // unless the deep copy's pass finds none
    {
        cycles::entry walking(sctx);
        if (types) {
            cell values{T_block, 0, context::cell_of(ctx)->w2, 0};
            block::copy_deep_of_types(&values, 0, n, types);
        } else if (deep) {
            // The values are read in place, and found again after each copy (which allocates).
            series = false;
            const cell* v = context::value_at(ctx, 0);
            for (uint32_t i = 0; i < n; i++) {
                uint8_t t = v[i].type();
                if (!is_copied_proto(t)) continue;
                series = true;
                if (!is_copied_deep(t)) continue;
                copy_value_at(ctx, i);
                v = context::value_at(ctx, 0);
            }
        }
    }
    const cell* v = context::value_at(ctx, 0);
    uint32_t first = 0;
    while (first < n && v[first].type() != T_function) first++;
    if (first < n) {
        // A function whose own copy was put off is copied from its completed body, made
        // before the map of the object's words is held.
        for (uint32_t i = first; i < n; i++) {
            const cell* f = context::value_at(ctx, i);
            if (f->type() == T_function && function::body_deferred(f)) function::body(f);
        }
        lazy_binding held;
        for (uint32_t i = first; i < n; i++)
            if (context::value_at(ctx, i)->type() == T_function) remake_function(ctx, i, &held);
    }
    if (rehook) attach_hooks(target);
    return series;
}

void rebind_function(node_id ctx, uint32_t index) { remake_function(ctx, index, nullptr); }

namespace {

void remake_function(node_id ctx, uint32_t index, lazy_binding* held) {
    cell* old = stack::push(context::value_at(ctx, index)); // kept while the copy is made
    cell body = *function::body(old);
    if (body.type() != T_block) {
        cell f = *old;
        error::raise(error::cat_script, error::script_bad_func_def, &f);
    }
    cell fn = *old;
    node_id fctx = context::clone(&fn, context::KIND_FUNCTION);
    collector::keep_node k_fctx{&fctx};
    cell* copy = stack::push(function::series_cell(old, function::FN_BODY));
    copy->w1 = std::min(copy->w1, static_cast<uint32_t>(series::length(copy->w2)));
    uint32_t depth;
    // The object's fields first, then the function's own words, in the copy's one walk. A
    // copy for a copied object is mostly never walked nor shown (an object's hook answered
    // by its guard): only its top is made now, the rest when something needs the body.
    bool deferred = held && context::copy_bound_top(copy, ctx, fctx, depth);
    if (!deferred && !context::copy_bound_recorded(copy, ctx, fctx)) {
        cell source = *copy; // held by the old function
        if (held) {
            if (!*held) held->emplace(ctx);
            context::copy_bound_in(**held, copy, fctx);
        } else {
            context::copy_bound(copy, ctx, fctx);
        }
        context::note_copy_bound(&source, copy, ctx, fctx);
    }
    cell spec{T_block, 0, old->w2, 0};
    bool extra = function::series_cell(old, function::FN_EXTRA)->type() == T_integer;
    uint32_t flags = old->header & (FUNC_NO_TRACE | FUNC_TRACE | FUNC_LIBRARY);
    function::make_value(&spec, nullptr, fctx, -1, extra ? int64_t(ctx) : -1, flags);
    cell made = *stack::top();
    if (deferred) function::defer_body(&made, copy, ctx, depth);
    else *function::series_cell(&made, function::FN_BODY) = *copy;
    *context::value_at(ctx, index) = made;
    stack::pop(3);
}

} // namespace

bool extend_from_object(cell* obj, const cell* spec) {
    cell sp = *spec;
    collector::keep k_spec{&sp};
    node_id ctx = obj->w1;
    uint32_t before = context::word_count(ctx);
    for (uint32_t i = 0; i < context::word_count(sp.w1); i++) {
        cell w = *context::word_at(sp.w1, i);
        cell v = *context::value_at(sp.w1, i);
        context::set_or_add(ctx, &w, &v);
    }
    bool added = context::word_count(ctx) > before;
    refresh_values(ctx, is_copied_proto, false);
    return added;
}

void copy_proto_series(const cell* obj) {
    node_id ctx = obj->w1;
    for (uint32_t i = 0, n = context::word_count(ctx); i < n; i++) {
        // Most fields hold no series: their types are read with no allocation between.
        const cell* v = context::value_at(ctx, i);
        while (i < n && !is_copied_proto(v->type())) {
            i++;
            v++;
        }
        if (i == n) break;
        cell c = copy_value_at(ctx, i);
        if (series::is_any_block(c.type())) context::bind(&c, ctx, true);
    }
}

void copy_matching_values(node_id target, node_id source) {
    collector::keep_node k_target{&target};
    collector::keep_node k_source{&source};
    for (uint32_t i = 0; i < context::word_count(source); i++) {
        int32_t j = context::find_word(target, context::word_at(source, i)->w2, true);
        if (j < 0) continue;
        *context::value_at(target, static_cast<uint32_t>(j)) = *context::value_at(source, i);
        if (is_copied_proto(context::value_at(target, static_cast<uint32_t>(j))->type()))
            copy_value_at(target, static_cast<uint32_t>(j));
    }
}

bool assign_set_words(node_id ctx, const cell* spec, bool only) {
    cell blk = *spec;
    collector::keep k_blk{&blk};
    collector::keep_node k_ctx{&ctx};
    uint32_t before = context::word_count(ctx);
    uint32_t i = blk.w1;
    while (i < series::length(blk.w2)) {
        if (block::cells_of(blk.w2)[i].type() != T_set_word) {
            i++;
            continue;
        }
        uint32_t j = i;
        while (j < series::length(blk.w2) && block::cells_of(blk.w2)[j].type() == T_set_word) j++;
        cell v = j < series::length(blk.w2) ? construct_value(block::cells_of(blk.w2)[j], only)
                                            : none_value;
        for (uint32_t k = i; k < j; k++) {
            cell w = block::cells_of(blk.w2)[k]; // re-read: adding a word may collect
            context::set_or_add(ctx, &w, &v);
        }
        i = j + 1;
    }
    return context::word_count(ctx) > before;
}

cell* push_new(const cell* spec, const cell* proto, bool only) {
    cell sp = *spec;
    cell p = proto ? *proto : none_value;
    collector::keep k_spec{&sp};
    collector::keep k_proto{&p};
    cell* result = stack::push_slot();
    if (is_object_type(p.type())) {
        uint32_t extra = sp.type() == T_block ? new_field_count(&sp, p.w1) : 0;
        copy_into(&p, result, false, nullptr, true, extra);
    } else {
        make_at(result, sp.type() == T_block ? set_word_count(&sp) : DEFAULT_SLOTS);
        result->w2 = next_class_id();
        store_owner(result);
    }
    assign_set_words(result->w1, &sp, only);
    return result;
}

void set_from(const cell* target, const cell* source, bool any, bool only, bool some) {
    cell obj = *target, src = *source;
    collector::keep k_obj{&obj};
    collector::keep k_src{&src};
    uint32_t n = context::word_count(obj.w1);
    bool by_field = !only && (src.type() == T_block || is_object_type(src.type()));
    if (!by_field && obj.w3 == 0) {
        // One value into every field of an object with no hooks: assign_field with nothing
        // to call, in one pass.
        if (some && src.type() == T_none) return;
        cell* v = context::value_at(obj.w1, 0);
        cell* w = context::word_at(obj.w1, 0);
        for (uint32_t i = 0; i < n; i++) {
            v[i] = src;
            w[i].header |= WORD_CHANGED;
        }
        return;
    }
    field_maps::pair pairs[field_maps::MAX_WORDS];
    uint32_t count = 0, sn = 0;
    bool mapped = by_field && src.type() != T_block &&
                  set_maps.find(obj.w1, n, src.w1, pairs, count);
    if (mapped) sn = context::word_count(src.w1);
    if (by_field && !some && !any) {
        // The first field in order whose source value is unset is the error.
        if (mapped) {
            const cell* values = context::value_at(src.w1, 0);
            for (uint32_t k = 0; k < count; k++)
                if (values[pairs[k].source].type() == T_unset) raise_need_value(obj, pairs[k].target);
        } else {
            for (uint32_t i = 0; i < n; i++) {
                const cell* v = source_value(obj, i, src);
                if (v && v->type() == T_unset) raise_need_value(obj, i);
            }
        }
    }
    uint32_t i = mapped ? assign_mapped(obj, n, src, sn, pairs, count, some) : 0;
    for (; i < n; i++) {
        cell v = src;
        if (by_field) {
            const cell* found = source_value(obj, i, src);
            if (!found) {
                if (src.type() == T_block) break;
                continue;
            }
            v = *found;
        }
        if (some && v.type() == T_none) continue;
        assign_field(obj, i, v);
        if (es.throw_code != THROW_NONE) return;
    }
}

namespace {

// For make from object [proto] with block [spec]: copy_into [result] with room for the
// fields the spec adds, then the spec's set-words added and the spec bound to the copy, from
// the record of an earlier bind of the same words when there is one. Answers copy_into's
// answer, and in [added] whether the spec added fields.
bool copy_binding_spec(const cell* proto, cell* result, const cell* spec, bool& added) {
    context::recorded_bind plan{spec, proto->w1};
    uint32_t extra = plan.found() ? 0 : new_field_count(spec, proto->w1);
    bool series = copy_into(proto, result, true, nullptr, false, extra);
    if (plan.found()) {
        added = false;
        plan.replay(spec, result->w1);
        return series;
    }
    added = context::collect_set_words(result->w1, spec);
    context::bind(spec, result->w1, true);
    if (!added) plan.note(spec, result->w1);
    return series;
}

} // namespace

// }==
// {== Action entries

cell* make(cell* proto, cell* spec, uint8_t type) {
    cell* base = es.top;
    cell* sp = stack::push(spec);
    cell* result = stack::push_slot();
    bool has_proto = is_object_type(proto->type());
    uint32_t proto_class = has_proto ? proto->w2 : 0;
    bool series = false; // whether the copy of [proto] may hold series to copy again
    bool added = false, bound = false;
    if (has_proto && sp->type() == T_block && sp->w1 < series::length(sp->w2)) {
        series = copy_binding_spec(proto, result, sp, added);
        bound = true;
    } else if (has_proto) {
        series = copy_into(proto, result, true, nullptr, false, 0); // no field to make room for
    } else {
        make_at(result, sp->type() == T_block ? set_word_count(sp) : DEFAULT_SLOTS);
        cells::set_type(result, type);
    }
    if (is_object_type(sp->type())) {
        added = extend_from_object(result, sp);
    } else if (sp->type() == T_block) {
        if (!bound) {
            added = context::collect_set_words(result->w1, sp);
            context::bind(sp, result->w1, true);
        }
        if (series) copy_proto_series(result); // the spec's new fields are unset so far
        store_owner(result);
        interp::eval_block(sp, false);
        es.top = result + 1; // the body's value is not wanted
        clear_values_flag(result->w1);
        clear_owned_flags(context::cell_of(result->w1)->w2);
    } else {
        cell s = *sp;
        error::raise(error::cat_syntax, error::syntax_malconstruct, &s);
    }
    result->w2 = added || !has_proto ? next_class_id() : proto_class;
    attach_hooks(result);
    *proto = *result;
    es.top = base;
    return proto;
}

// }==

} // namespace zyl::object
