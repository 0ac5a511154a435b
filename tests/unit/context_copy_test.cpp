// tests/unit/context_copy_test.cpp: word tables sized for the words a context is made for,
// bound bodies copied again from the record of an earlier copy, and spec blocks bound from the
// record of an earlier bind: the same result the walk makes, and no record used once the body,
// the spec's words or the contexts' words differ.
#include <cstdint>
#include <cstring>
#include <string>

#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/case.h"
#include "runtime/collector.h"
#include "runtime/values.h"
#include "runtime/words.h"
#include "runtime_fixture.h"
#include "services/random.h"

using namespace zyl;

namespace {

struct ContextCopyTest : zyl::testing::WordsTest {};

cell loose(const char* name, uint8_t type = T_word) {
    return word::make_value(type, 0, symbol::make(name), word::NO_INDEX);
}

// A new block of [type] holding [values], kept by the caller.
cell block_of(std::initializer_list<cell> values, uint8_t type = T_block) {
    node_id n = series::alloc_cells(values.size());
    for (const cell& v : values) series::append_value(n, v);
    return cell{type, 0, n, 0};
}

cell* cells(const cell& blk) { return reinterpret_cast<cell*>(memory::buffer_of(blk.w2)->head); }

uint32_t buckets(node_id ctx) { return hashtable::rec(context::table_of(ctx))->buckets; }

// A context of [kind] with the words [names], in order.
node_id context_of(std::initializer_list<const char*> names, bool function) {
    node_id ctx = context::make(static_cast<uint32_t>(names.size()), function, !function, 0,
                                function ? context::KIND_FUNCTION : context::KIND_OBJECT);
    for (const char* name : names) {
        cell w = loose(name);
        context::add_word(ctx, &w);
    }
    return ctx;
}

// Whether copies [a] and [b] of [source] hold the same cells, each nested block a copy of its
// own: not the source's, and not shared by the two.
bool same_copy(const cell& a, const cell& b, const cell& source) {
    uint32_t n = static_cast<uint32_t>(series::length(a.w2));
    if (series::length(b.w2) != n || a.w2 == b.w2 || a.w2 == source.w2) return false;
    if (n != series::length(source.w2) - source.w1) return false;
    for (uint32_t i = 0; i < n; i++) {
        const cell& x = cells(a)[i];
        const cell& y = cells(b)[i];
        uint8_t t = x.type();
        if (t == T_block || t == T_paren || (t >= T_path && t <= T_get_path)) {
            cell s = cells(source)[source.w1 + i];
            if (x.header != y.header || x.w1 != 0 || y.w1 != 0 || !same_copy(x, y, s)) return false;
        } else if (std::memcmp(&x, &y, sizeof(cell)) != 0) {
            return false;
        }
    }
    return true;
}

// Fresh clones of object context [proto] and function context [fn], as an object's method is
// re-made with, kept while the pair lives.
struct fresh_pair {
    static node_id clone_of(uint8_t type, node_id ctx, uint32_t kind) {
        cell c{type, ctx, 0, 0};
        return context::clone(&c, kind);
    }
    node_id outer;
    collector::keep_node k_outer{&outer};
    node_id inner;
    collector::keep_node k_inner{&inner};
    fresh_pair(node_id proto, node_id fn)
        : outer(clone_of(T_object, proto, context::KIND_OBJECT)),
          inner(clone_of(T_function, fn, context::KIND_FUNCTION)) {}
};

TEST_F(ContextCopyTest, AContextMadeForItsWordsTakesThemWithoutGrowing) {
    for (uint32_t n = context::SMALL_WORDS + 1; n <= 300; n++) {
        node_id ctx = context::make(n, false, true, 0, context::KIND_OBJECT);
        collector::keep_node k_ctx{&ctx};
        uint32_t before = buckets(ctx);
        for (uint32_t i = 0; i < n; i++) {
            cell w = loose(("w" + std::to_string(i)).c_str());
            context::add_word(ctx, &w);
        }
        EXPECT_EQ(context::word_count(ctx), n);
        EXPECT_EQ(buckets(ctx), before) << n << " words";
        EXPECT_LE(buckets(ctx), 3 * n) << n << " words";
        cell object{T_object, ctx, 0, 0};
        node_id copy = context::clone(&object, context::KIND_OBJECT);
        EXPECT_EQ(buckets(copy), before);
        EXPECT_EQ(context::find_word(copy, symbol::make("W7"), true), 7);
        if (HasFailure()) break;
    }
}

TEST_F(ContextCopyTest, ABodyCopiedAgainIsTheCopyTheWalkMakes) {
    collector::gc.active = true;
    mm.stress_every = 3; // blocks move while the copies are made
    // Object words a b c, function words x y; the body: [a [b x (a z)] c/x 'a self y:].
    cell inner_path = block_of({loose("c"), loose("x")}, T_path);
    collector::keep k1{&inner_path};
    cell paren = block_of({loose("a"), loose("z")}, T_paren);
    collector::keep k2{&paren};
    cell nested = block_of({loose("b"), loose("x"), paren});
    collector::keep k3{&nested};
    cell body = block_of({loose("a"), nested, inner_path, loose("a", T_lit_word), loose("self"),
                          loose("y", T_set_word)});
    collector::keep k4{&body};
    node_id proto = context_of({"a", "b", "c"}, false);
    collector::keep_node k5{&proto};
    node_id fn = context_of({"x", "y"}, true);
    collector::keep_node k6{&fn};

    // A copy made the way an object's method is: fresh contexts of the same words.
    auto copy_once = [&](bool want_recorded) {
        fresh_pair pair{proto, fn};
        node_id outer = pair.outer, inner = pair.inner;
        cell* copy = stack::push(&body);
        bool recorded = context::copy_bound_recorded(copy, outer, inner);
        EXPECT_EQ(recorded, want_recorded);
        if (!recorded) {
            cell source = body;
            context::copy_bound(copy, outer, inner);
            context::note_copy_bound(&source, copy, outer, inner);
        }
        cell* walked = stack::push(&body);
        context::copy_bound(walked, outer, inner);
        EXPECT_TRUE(same_copy(*copy, *walked, body));
        EXPECT_EQ(cells(*copy)[0].w1, outer);
        EXPECT_EQ(cells(*copy)[5].w1, inner);
        stack::pop(2);
    };
    copy_once(false); // seen once
    copy_once(false); // recorded now
    copy_once(true);
    copy_once(true);

    // A changed cell, a longer nested block, or other words: walked, and recorded again.
    cells(paren)[1] = loose("x");
    copy_once(false);
    copy_once(true);
    series::append_value(nested.w2, loose("c"));
    copy_once(false);
    copy_once(true);
    cell d = loose("d");
    context::add_word(proto, &d);
    copy_once(false);
    copy_once(true);
    // Without stress the copies all fit the current frame and are made in one go.
    mm.stress_every = 0;
    copy_once(true);
    copy_once(true);
    mm.stress_every = 3;

    // The walk holds a nested copy on the stack for each level (two here): with less room,
    // the walk runs, and it is the walk that raises the overflow.
    cell o{T_object, proto, 0, 0}, f{T_function, fn, 0, 0};
    node_id outer = context::clone(&o, context::KIND_OBJECT);
    collector::keep_node ko{&outer};
    node_id inner = context::clone(&f, context::KIND_FUNCTION);
    collector::keep_node ki{&inner};
    cell copy = body;
    collector::keep kc{&copy};
    cell* saved = es.top;
    while (es.end - es.top > 1) stack::push(&unset_value);
    EXPECT_FALSE(context::copy_bound_recorded(&copy, outer, inner));
    stack::pop(1);
    EXPECT_TRUE(context::copy_bound_recorded(&copy, outer, inner));
    es.top = saved;
}

TEST_F(ContextCopyTest, APutOffCopyCompletedIsTheCopyTheWalkMakes) {
    collector::gc.active = true;
    mm.stress_every = 3;
    // Object words a b c, function words x y; the body: [a [b x (a z [d])] c/x 'a self y: d].
    cell deep = block_of({loose("d", T_lit_word)});
    collector::keep k0{&deep};
    cell paren = block_of({loose("a"), loose("z"), deep}, T_paren);
    collector::keep k1{&paren};
    cell nested = block_of({loose("b"), loose("x"), paren});
    collector::keep k2{&nested};
    cell path = block_of({loose("c"), loose("x")}, T_path);
    collector::keep k3{&path};
    cell body = block_of({loose("a"), nested, path, loose("a", T_lit_word), loose("self"),
                          loose("y", T_set_word), loose("d")});
    collector::keep k4{&body};
    node_id proto = context_of({"a", "b", "c"}, false);
    collector::keep_node k5{&proto};
    node_id fn = context_of({"x", "y"}, true);
    collector::keep_node k6{&fn};

    // [want_top]: whether the top is put off; [gain]: a word the object gains after the make,
    // which the completed copy must not see.
    auto copy_once = [&](bool want_top, bool gain = false) {
        fresh_pair pair{proto, fn};
        node_id outer = pair.outer, inner = pair.inner;
        cell* walked = stack::push(&body);
        context::copy_bound(walked, outer, inner);
        cell* copy = stack::push(&body);
        uint32_t outer_n = context::word_count(outer), inner_n = context::word_count(inner);
        uint32_t depth = 0;
        bool top = context::copy_bound_top(copy, outer, inner, depth);
        EXPECT_EQ(top, want_top);
        if (top) {
            EXPECT_EQ(depth, 3u);
            if (gain) {
                cell d = loose("d");
                context::add_word(outer, &d);
            }
            context::complete_top(copy, outer, outer_n, inner, inner_n);
        } else if (!context::copy_bound_recorded(copy, outer, inner)) {
            cell source = body;
            context::copy_bound(copy, outer, inner);
            context::note_copy_bound(&source, copy, outer, inner);
        }
        EXPECT_TRUE(same_copy(*copy, *walked, body));
        stack::pop(2);
    };
    copy_once(false); // seen once
    copy_once(false); // recorded now
    copy_once(true);
    copy_once(true, true);
    // The body changed in a nested block once the untouched copies are made: their cells are
    // no longer the body's, so the copy is made in full and recorded again.
    cells(deep)[0] = loose("x", T_lit_word);
    copy_once(false);
    copy_once(true);
    copy_once(true, true);
    // A body of no nested block is copied whole.
    body = block_of({loose("a"), loose("x")});
    copy_once(false);
    copy_once(false);
    copy_once(false);
}

TEST_F(ContextCopyTest, ARecordIsNotUsedForContextsOfOtherWordsOfTheSameCount) {
    // Each word of either list renamed in turn, the count kept: every position is compared,
    // those of the long list's first rounds and of its last, short one.
    const char* outer_names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    const char* inner_names[] = {"v", "w", "x", "y", "z"};
    auto make_ctx = [](const char* const* names, size_t n, size_t renamed, bool function) {
        node_id ctx = context::make(static_cast<uint32_t>(n), function, !function, 0,
                                    function ? context::KIND_FUNCTION : context::KIND_OBJECT);
        for (size_t i = 0; i < n; i++) {
            cell w = loose(i == renamed ? "other" : names[i]);
            context::add_word(ctx, &w);
        }
        return ctx;
    };
    for (size_t at = 0; at < 9 + 5; at++) {
        bool in_outer = at < 9;
        cell body = block_of({loose("a"), loose("i"), loose("v"), loose("z"), loose("other")});
        collector::keep kb{&body};
        node_id outer = make_ctx(outer_names, 9, SIZE_MAX, false);
        collector::keep_node ko{&outer};
        node_id inner = make_ctx(inner_names, 5, SIZE_MAX, true);
        collector::keep_node ki{&inner};
        for (int i = 0; i < 2; i++) { // seen, then recorded
            cell* copy = stack::push(&body);
            cell source = body;
            context::copy_bound(copy, outer, inner);
            context::note_copy_bound(&source, copy, outer, inner);
            stack::pop(1);
        }
        cell* copy = stack::push(&body);
        EXPECT_TRUE(context::copy_bound_recorded(copy, outer, inner));
        node_id other_outer = in_outer ? make_ctx(outer_names, 9, at, false) : outer;
        collector::keep_node koo{&other_outer};
        node_id other_inner = in_outer ? inner : make_ctx(inner_names, 5, at - 9, true);
        collector::keep_node koi{&other_inner};
        *copy = body;
        EXPECT_FALSE(context::copy_bound_recorded(copy, other_outer, other_inner))
            << (in_outer ? "object word " : "function word ") << (in_outer ? at : at - 9);
        stack::pop(1);
    }
}

TEST_F(ContextCopyTest, ABodyWithATextIsAlwaysWalked) {
    node_id s = series::alloc_bytes(4);
    cell text{T_string, 0, s, 0};
    collector::keep k1{&text};
    cell body = block_of({loose("a"), text});
    collector::keep k2{&body};
    node_id proto = context_of({"a"}, false);
    collector::keep_node k3{&proto};
    node_id fn = context_of({"x"}, true);
    collector::keep_node k4{&fn};
    for (int i = 0; i < 4; i++) {
        cell* copy = stack::push(&body);
        EXPECT_FALSE(context::copy_bound_recorded(copy, proto, fn));
        cell source = body;
        context::copy_bound(copy, proto, fn);
        context::note_copy_bound(&source, copy, proto, fn);
        EXPECT_NE(cells(*copy)[1].w2, s);
        stack::pop(1);
    }
}

// A spec bound from a record binds exactly what bind binds, whatever the values between the
// words and whatever the words were bound to before; a spec of other words, a context of
// other words, a nested block or a word bound to the new context already are not replayed.
TEST_F(ContextCopyTest, ASpecBindReplayedIsTheBindTheWalkMakes) {
    node_id proto = context_of({"a", "b", "c", "d", "e", "f", "g", "h", "i"}, false);
    collector::keep_node k_proto{&proto};
    node_id elsewhere = context_of({"a", "z"}, false);
    collector::keep_node k_else{&elsewhere};
    collector::gc.active = true;
    mm.stress_every = 3; // blocks move while the objects are made
    auto bound_elsewhere = [&](const char* name, uint8_t type) {
        cell w = loose(name, type);
        context::bind_word(elsewhere, &w);
        return w;
    };
    // [a: <v> 'b z c/ :d self <v> a: Self], the a: and z words bound elsewhere at times.
    auto spec_of = [&](int32_t v, bool bound, const char* third = "z") {
        return block_of({bound ? bound_elsewhere("a", T_set_word) : loose("a", T_set_word),
                         integer::make_value(v), loose("b", T_lit_word),
                         bound ? bound_elsewhere(third, T_word) : loose(third),
                         loose("c", T_refinement), loose("d", T_get_word), loose("self"),
                         integer::make_value(v + 1), loose("a", T_set_word), loose("Self")});
    };
    // Makes an object of [spec] from [proto] as make does; answers whether a record was found
    // and checks the cells against a bind of a copy of the spec into the same context.
    auto make_once = [&](const cell& given, bool want_found) {
        cell* spec = stack::push(&given);
        cell* twin = stack::push(&given);
        twin->w2 = series::copy_part(given.w2, 0, series::length(given.w2));
        context::recorded_bind plan{spec, proto};
        EXPECT_EQ(plan.found(), want_found);
        cell o{T_object, proto, 0, 0};
        node_id ctx = context::clone(&o, context::KIND_OBJECT);
        collector::keep_node k_ctx{&ctx};
        if (plan.found()) {
            plan.replay(spec, ctx);
        } else {
            EXPECT_FALSE(context::collect_set_words(ctx, spec));
            context::bind(spec, ctx, true);
            plan.note(spec, ctx);
        }
        context::bind(twin, ctx, true);
        uint32_t n = static_cast<uint32_t>(series::length(spec->w2));
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(std::memcmp(&cells(*spec)[i], &cells(*twin)[i], sizeof(cell)), 0) << i;
        EXPECT_EQ(cells(*spec)[0].w1, ctx);
        if (n > 6) {
            EXPECT_EQ(cells(*spec)[6].w3, UINT32_MAX); // self reads the owner
        }
        stack::pop(2);
    };
    make_once(spec_of(1, false), false);
    make_once(spec_of(2, false), true);
    make_once(spec_of(3, true), true);
    make_once(spec_of(4, true, "a"), false); // another word in the fourth place
    make_once(spec_of(5, false, "a"), true);
    make_once(spec_of(6, true), true);

    // The prototype with one word more: its old records are not used.
    cell j = loose("j");
    context::add_word(proto, &j);
    make_once(spec_of(7, false), false);
    make_once(spec_of(8, false), true);

    // A spec holding a block is bound by the walk every time.
    for (int i = 0; i < 3; i++) {
        cell inner = block_of({loose("a")});
        collector::keep k_inner{&inner};
        cell spec = block_of({loose("a", T_set_word), inner});
        collector::keep k_spec{&spec};
        make_once(spec, false);
    }
}

TEST_F(ContextCopyTest, ASpecWordBoundToTheNewContextBeforeIsNotRecorded) {
    node_id proto = context_of({"a", "b"}, false);
    collector::keep_node k_proto{&proto};
    cell o{T_object, proto, 0, 0};
    node_id ctx = context::clone(&o, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    // z is no word of the context, yet bound to it: bind leaves it so, and a record could not
    // tell it from a word the bind bound.
    cell spec = block_of({loose("a", T_set_word), cell{T_word, ctx, symbol::make("z"), 1}});
    collector::keep k_spec{&spec};
    context::recorded_bind plan{&spec, proto};
    ASSERT_FALSE(plan.found());
    context::bind(&spec, ctx, true);
    plan.note(&spec, ctx);
    cell again = block_of({loose("a", T_set_word), loose("z")});
    collector::keep k_again{&again};
    EXPECT_FALSE(context::recorded_bind(&again, proto).found());
}

} // namespace
