// tests/unit/ownership_test.cpp: the owner table: giving nested series an owner (cycles walked
// once, the first owner kept), taking it away deeply, the marks, `modify ... 'owned`, checks
// on series without an owner, and the table across collections.
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/error.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "lexer/lexer.h"
#include "runtime/case.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/ownership.h"
#include "runtime/words.h"
#include "runtime_fixture.h"
#include "services/random.h"

using namespace zyl;
using zyl::testing::raises;

namespace {

struct OwnershipTest : zyl::testing::WordsTest {
    void SetUp() override {
        WordsTest::SetUp();
        lexer::init();
        // Errors raised later in the walk tests are checked as objects by the collector.
        error::init_system(); // raised errors are objects, as the collector expects
        // The collector runs during these tests, so every series a test reads must stay reachable
        // from the stack or the owner table.
        collector::gc.active = true;
    }
    void TearDown() override {
        // Undoes SetUp: the collector is switched off first, then the cycle stack, error objects,
        // owner table and loaded words are cleared, and the base teardown runs last.
        collector::gc.active = false;
        cycles::reset();
        error::forget_system();
        owner::forget();
        words::loaded = {};
        WordsTest::TearDown();
    }

    // Loads [text] into a block pushed on the stack.
    static cell* load(std::string_view text) {
        // The block is scanned into a slot already on the stack, so it is reachable from the
        // moment it exists.
        cell* result = stack::push(&none_value);
        lexer::scan(result, reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()),
                    lexer::options{});
        return result;
    }

    // An object (pushed) whose fields [names] hold the values [values].
    static cell* object_of(std::initializer_list<const char*> names,
                           std::initializer_list<cell> values) {
        cell* obj = object::make_at(stack::push_slot(), 4);
        // Names and values are paired by position, so values must have at least as many entries as
        // names.
        auto v = values.begin();
        for (const char* n : names) {
            cell w = word::load(n);
            cell value = *v++;
            context::set_or_add(obj->w1, &w, &value);
        }
        return obj;
    }

    static cell word_of(const char* name) { return word::load(name); }

    // Blocks nested [depth] deep (pushed); the innermost, [a], holds nothing the walks visit.
    static cell* nested(uint32_t depth) {
        cell* blk = load("a");
        // Each round wraps the current block in a new one-cell block, copies that over blk's slot
        // and pops it, so one stack slot holds the whole nest; depth 3 gives [[[a]]].
        for (uint32_t i = 1; i < depth; i++) {
            cell* outer = block::push_new(1);
            block::append_value(outer, blk);
            *blk = *outer;
            stack::pop(1);
        }
        return blk;
    }
};

// A block value's cells start at its index w1 within its node's cells.
cell* cells(const cell& blk) { return block::cells_of(blk.w2) + blk.w1; }

bool marked(const cell& s) { return owner::owned_q(&s); }

// The block holds itself, so the walk has to stop at a series it already visited; the cycle stack
// must end empty.
TEST_F(OwnershipTest, SetGivesEveryNestedSeriesAnOwnerAndWalksCyclesOnce) {
    cell* blk = load("[a] \"s\" [[b] #{01}] 1");
    block::append_value(blk, blk); // the block holds itself
    cell* obj = object_of({"f"}, {*blk});
    cell w = word_of("f");
    owner::set(blk, obj, &w);
    EXPECT_EQ(cycles::cs.top, 0u);
    // Index 2 is [[b] #{01}]; its cells are the block [b] and the binary, so six series in all are
    // checked, while the integer 1 is not.
    cell inner = cells(*blk)[2];
    for (const cell& s :
         {*blk, cells(*blk)[0], cells(*blk)[1], inner, cells(inner)[0], cells(inner)[1]}) {
        EXPECT_TRUE(marked(s)) << int(s.type());
        cell* o = owner::find(s.w2);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->w1, obj->w1);
        // o[1] holds the field's word, stored beside the owner context in o[0].
        EXPECT_EQ(symbol::resolve(o[1].w2), symbol::resolve(w.w2))
            << "the entry's word follows the owner";
    }
}

TEST_F(OwnershipTest, ASeriesHeldTwiceKeepsTheFirstFieldsEntry) {
    cell* text = load("\"shared\"");
    cell s = cells(*text)[0];
    // Both fields hold the very same string series.
    cell* obj = object_of({"first", "second"}, {s, s});
    owner::set_owned(obj, obj, &none_value);
    EXPECT_TRUE(context::cell_of(obj->w1)->header & CTX_OWNER_SET);
    cell* o = owner::find(s.w2);
    ASSERT_NE(o, nullptr);
    // The walk visits "first" before "second", and the later field does not replace the entry.
    EXPECT_EQ(std::string(symbol::c_name(o[1].w2)), "first");
}

// The field "me" holds the owner object itself, so the walk must not recurse into it.
TEST_F(OwnershipTest, AnObjectFieldHoldingItsOwnerIsSkipped) {
    cell* blk = load("[1]");
    cell* obj = object_of({"me", "data"}, {none_value, *blk});
    cell w = word_of("me");
    context::set_or_add(obj->w1, &w, obj);
    owner::set_owned(obj, obj, &none_value);
    EXPECT_TRUE(marked(*blk));
    // Objects are walked for their fields but never keyed in the table.
    EXPECT_EQ(owner::find(obj->w1), nullptr) << "an object gets no entry of its own";
    EXPECT_EQ(cycles::cs.top, 0u);
}

TEST_F(OwnershipTest, ClearDeepTakesEveryNestedEntryAway) {
    cell* blk = load("[a] [[b]] \"s\"");
    cell* obj = object_of({"f"}, {*blk});
    cell w = word_of("f");
    owner::set(blk, obj, &w);
    owner::clear_deep(blk);
    cell inner = cells(*blk)[1];
    for (const cell& s : {*blk, cells(*blk)[0], inner, cells(inner)[0], cells(*blk)[2]}) {
        EXPECT_FALSE(marked(s));
        EXPECT_EQ(owner::find(s.w2), nullptr);
    }
}

TEST_F(OwnershipTest, AWalkRaisesTooDeepAtTheCycleStacksEndEvenOnABlockWithNothingToVisit) {
    cell w = word_of("f");
    // 999 levels fit the cycle stack; the 1000th push is past its end and raises too-deep.
    for (uint32_t depth : {999u, 1000u}) {
        cell* blk = nested(depth);
        cell* obj = object_of({"f"}, {*blk});
        bool deep = depth == 1000; // the innermost block's push is the 1000th
        auto innermost = [&] {
            cell c = *blk;
            while (block::cells_of(c.w2)[0].type() == T_block) c = block::cells_of(c.w2)[0];
            return c;
        };
        EXPECT_EQ(raises(error::cat_internal, error::internal_too_deep,
                         [&] { owner::set(blk, obj, &w); }), deep) << depth;
        // After a raise or not, the cycle stack is unwound to empty.
        EXPECT_EQ(cycles::cs.top, 0u);
        // Even when the innermost push raises, that block has already been marked.
        EXPECT_TRUE(marked(innermost())) << depth;
        EXPECT_EQ(raises(error::cat_internal, error::internal_too_deep,
                         [&] { owner::clear_deep(blk); }), deep) << depth;
        EXPECT_EQ(cycles::cs.top, 0u);
        EXPECT_FALSE(marked(innermost())) << depth;
        // Pops this round's object and nested block.
        stack::pop(2);
    }
}

TEST_F(OwnershipTest, ClearRangeTakesOnlyThoseCells) {
    cell* blk = load("[a] [b] [c]");
    cell* obj = object_of({"f"}, {*blk});
    cell w = word_of("f");
    owner::set(blk, obj, &w);
    // The end 5 is past the length 3, so cells 1 and 2 are cleared; cell 0 and the block itself
    // keep their marks.
    owner::clear_range(blk, 1, 5); // cut to the tail
    EXPECT_TRUE(marked(cells(*blk)[0]));
    EXPECT_FALSE(marked(cells(*blk)[1]));
    EXPECT_FALSE(marked(cells(*blk)[2]));
    EXPECT_TRUE(marked(*blk));
}

TEST_F(OwnershipTest, CheckIsFalseWithoutAnOwnerWithHooks) {
    cell* blk = load("[1]");
    cell action = words::loaded.append;
    EXPECT_FALSE(owner::check(blk, &action, nullptr, 0, 1)) << "no owner";
    cell* obj = object_of({"f"}, {*blk});
    cell w = word_of("f");
    owner::set(blk, obj, &w);
    // w3 of zero means the owner has no on-set record, so check has nothing to call.
    EXPECT_EQ(obj->w3, 0u);
    EXPECT_FALSE(owner::check(blk, &action, nullptr, 0, 1)) << "an owner without on-set record";
    // tell only notifies through that record, so with none it does nothing.
    owner::tell(blk, action, nullptr, 0, 1); // calls nothing either
}

TEST_F(OwnershipTest, ModifyOwnedGivesAndTakesOwnership) {
    cell* blk = load("[1]");
    cell* obj = object_of({"f"}, {*blk});
    // The spec is [obj 'f]: an object, then a word naming the field.
    cell* spec = block::push_new(2);
    block::append_value(spec, obj);
    cell lit = word_of("f");
    cells::set_type(&lit, T_lit_word);
    block::append_value(spec, &lit);
    owner::modify_owned(blk, spec);
    EXPECT_TRUE(marked(*blk));
    EXPECT_TRUE(context::cell_of(obj->w1)->header & CTX_OWNER_SET);
    cell* o = owner::find(blk->w2);
    ASSERT_NE(o, nullptr);
    // The lit-word in the spec is stored as a plain word in the entry.
    EXPECT_EQ(o[1].type(), T_word);
    // A none spec takes ownership away again.
    owner::modify_owned(blk, &none_value);
    EXPECT_FALSE(marked(*blk));
    cell one = integer::make_value(1);
    cell* not_object = load("1 f");
    cell* empty = block::push_new(1);
    cell* no_word = block::push_new(1);
    block::append_value(no_word, obj);
    // Rejected specs: a non-block, a block whose first value is not an object, an empty block, and
    // a block with no word after the object.
    const cell* bad_specs[] = {&one, not_object, empty, no_word};
    for (const cell* bad : bad_specs)
        EXPECT_TRUE(raises(error::cat_script, error::script_invalid_arg,
                           [&] { owner::modify_owned(blk, bad); }));
}

TEST_F(OwnershipTest, SeriesModifyAndReflectOwned) {
    cell* blk = load("[1]");
    cell* obj = object_of({"f"}, {*blk});
    cell* spec = block::push_new(2);
    block::append_value(spec, obj);
    cell w = word_of("f");
    block::append_value(spec, &w);
    cell owned = word_of("owned");
    // The same work through the series action: modify 'owned with a spec sets the owner, and
    // reflect 'owned returns it.
    series::modify(blk, &owned, spec, false);
    cell* r = stack::push(blk);
    series::reflect(r, &owned);
    EXPECT_EQ(r->type(), T_object);
    EXPECT_EQ(r->w1, obj->w1);
    cell none = none_value;
    // Modifying with none removes the owner, so reflect then yields none.
    series::modify(blk, &owned, &none, false);
    cell* gone = stack::push(blk);
    series::reflect(gone, &owned);
    EXPECT_EQ(gone->type(), T_none);
}

TEST_F(OwnershipTest, AnEntryLivesWhileItsSeriesIsHeldElsewhereAndKeepsItsOwnerAlive) {
    cell* obj = object_of({"f"}, {none_value});
    cell w = word_of("f");
    cell* a = load("x y");
    cell* b = load("z");
    // The ids are saved because the cells on the stack are overwritten and popped below.
    node_id held = a->w2, dropped = b->w2, owner_ctx = obj->w1;
    owner::set(a, obj, &w);
    owner::set(b, obj, &w);
    *obj = *a;     // only the series of a stays reachable, not the owner object
    // The stack held obj, a, b; popping two leaves the old obj slot, now holding a.
    stack::pop(2);
    // Several rounds let dead entries be dropped and anything reachable only through the table be
    // kept.
    for (int i = 0; i < 3; i++) collector::collect();
    cell* o = owner::find(held);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->w1, owner_ctx);
    EXPECT_EQ(context::word_count(owner_ctx), 1u) << "the owner lives through its entry";
    // The owned mark lives in the series buffer's flags, so it survives with the entry.
    EXPECT_TRUE(memory::buffer_of(held)->flags & SERIES_OWNED);
    EXPECT_EQ(owner::find(dropped), nullptr) << "an entry whose series died is dropped";
    stack::pop(1);
    // With a no longer held, its entry is dropped as well.
    collector::collect();
    EXPECT_EQ(owner::find(held), nullptr);
}

// Entry A's series is held; its owner's field holds the series of entry B, and B's owner is
// held by nothing else: B, its owner and the block nested in it live on, reached only through
// the table, one entry after another.
TEST_F(OwnershipTest, AnEntryReachedThroughAnotherEntrysOwnerLives) {
    cell* a = load("x");
    cell* b = load("[q]");
    node_id nested = cells(*b)[0].w2;
    cell* owner_b = object_of({"g"}, {none_value});
    cell g = word_of("g");
    owner::set(b, owner_b, &g);
    cell* owner_a = object_of({"f"}, {*b});
    cell f = word_of("f");
    owner::set(a, owner_a, &f);
    node_id key_b = b->w2, ctx_b = owner_b->w1, ctx_a = owner_a->w1;
    // The stack held a, b, owner_b, owner_a; only a stays.
    stack::pop(3); // a alone stays on the stack
    // a's entry keeps owner_a alive, owner_a's field holds b, and b's entry keeps owner_b alive, a
    // chain two entries long.
    for (int i = 0; i < 2; i++) collector::collect();
    cell* o = owner::find(key_b);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->w1, ctx_b);
    EXPECT_EQ(context::word_count(ctx_a), 1u);
    EXPECT_EQ(context::word_count(ctx_b), 1u);
    // A free node has its slot's low bit set.
    ASSERT_EQ(*memory::slot_of(nested) & 1, 0u) << "the nested block's node is not free";
    EXPECT_EQ(block::cells_of(nested)[0].w2, word_of("q").w2);
    stack::pop(1);
}

TEST_F(OwnershipTest, GrowingASeriesKeepsItsMark) {
    cell* blk = load("[1]");
    cell* obj = object_of({"f"}, {*blk});
    cell w = word_of("f");
    owner::set(blk, obj, &w);
    // One hundred appends make the block grow well beyond its first size.
    for (int i = 0; i < 100; i++) block::append_value(blk, blk);
    // The mark stays on the series after it grows.
    EXPECT_TRUE(marked(*blk));
    cell* c = block::push(blk);
    // The copy is a new series with no entry, and it does not take over the source's mark.
    block::copy(c, nullptr, false, nullptr);
    EXPECT_FALSE(marked(*c)) << "a copy has no owner";
}

} // namespace
