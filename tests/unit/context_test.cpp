// tests/unit/context_test.cpp: contexts: the global context and its shared alias slots,
// growth, function contexts on the evaluation stack, object contexts and their changed-marks
// and on-change* hook point, making contexts from specs, cloning, and binding (self-containing
// blocks included), under collection stress too.
#include <cstdio>
#include <string>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/case.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/values.h"
#include "runtime/words.h"
#include "runtime_fixture.h"
#include "services/random.h"

using namespace zyl;
using zyl::testing::raises;

namespace {

// Every test here gets a fresh run-time from WordsTest; this fixture only adds the clearing of the
// on-change hook.
struct ContextTest : zyl::testing::WordsTest {
    void TearDown() override {
        // fire_on_change is a global that one test points at a lambda; clearing it before the base
        // teardown keeps that hook from firing in any later test.
        context::fire_on_change = nullptr;
        WordsTest::TearDown();
    }
};

node_id global() { return context::global(); }

cell int_value(int32_t n) { return integer::make_value(n); }

// Goes through word::get_value, so an unbound or unset word raises instead of giving a number.
int32_t read_int(const cell* w) { return integer::get(word::get_value(w)); }

// A word! of [name] bound to nothing yet (context 0, index -1).
cell loose(const char* name, uint8_t type = T_word) {
    // A word cell keeps its context in w1, its symbol in w2 and its index in w3; binding fills w1
    // and w3, which is what the tests check.
    return word::make_value(type, 0, symbol::make(name), word::NO_INDEX);
}

// [prefix] followed by the digits of [i].
std::string numbered(const char* prefix, int32_t i) {
    char buffer[32];
    // For example numbered("g", 4321) gives "g4321"; snprintf cuts the text short rather than
    // overrun the 32 bytes.
    std::snprintf(buffer, sizeof buffer, "%s%d", prefix, i);
    // The std::string is built from the buffer before the buffer goes out of scope.
    return buffer;
}

// A block! holding [values].
cell block(std::initializer_list<cell> values) {
    node_id n = series::alloc_cells(values.size() + 1);
    for (const cell& v : values) series::append_value(n, v);
    // The block's index (w1) starts at 0, its head; a test below moves it to bind from a later
    // cell.
    return cell{T_block, 0, n, 0};
}

cell* cell_at(const cell& blk, uint32_t i) {
    // Reads from the head of the block's buffer and ignores the block's index, so i counts from
    // the first cell whatever w1 holds.
    return reinterpret_cast<cell*>(memory::buffer_of(blk.w2)->head) + i;
}

// Whether every value slot of plain context [ctx] belongs to one word-list entry.
bool in_step(node_id ctx) {
    // A context cell's w2 is its value series, so each word-list entry must come with exactly one
    // value slot. Function contexts hold 0 there while not running and are not checked this way.
    return series::length(context::cell_of(ctx)->w2) == context::word_count(ctx);
}

// Each spelling gets its own symbol, but every case variant resolves to the spelling made first,
// here "print".
TEST_F(ContextTest, CaseVariantsShareTheirGlobalSlot) {
    uint32_t print = symbol::make("print"), upper = symbol::make("PRINT"),
             title = symbol::make("Print");
    EXPECT_NE(print, upper);
    EXPECT_NE(upper, title);
    EXPECT_EQ(symbol::resolve(upper), print);
    EXPECT_EQ(symbol::resolve(title), print);
    // Making a spelling again answers the symbol it already has.
    EXPECT_EQ(symbol::make("PRINT"), upper);

    cell foo_title = word::load("Foo");
    cell seven = int_value(7);
    // Setting through "Foo" and reading through "foo" meet in one slot because loading gives both
    // the same index (w3).
    word::set_value(&foo_title, &seven);
    cell foo = word::load("foo");
    EXPECT_EQ(read_int(&foo), 7);
    EXPECT_EQ(foo.w3, foo_title.w3);
    EXPECT_EQ(foo.w2, symbol::make("foo")); // the caller's spelling
    cell eight = int_value(8);
    word::set_value(&foo, &eight);
    EXPECT_EQ(read_int(&foo_title), 8);
    EXPECT_TRUE(in_step(global()));
}

// Unlike word::load, make_global searches for the exact spelling, so "BAR" is not found and gets
// an entry of its own.
TEST_F(ContextTest, AnAliasAddedExactlyGetsAnEntryAndAValueOfItsOwnButTheCanonicalSlot) {
    cell first = word::load("bar");
    uint32_t words_before = context::word_count(global());
    cell upper = word::make_global(symbol::make("BAR")); // exact search: not found, added
    // The count grows by one and the context stays in step, so a value cell comes with the new
    // entry. The word handed back still carries the index of "bar", so reads and writes go to the
    // first spelling's slot.
    EXPECT_EQ(context::word_count(global()), words_before + 1);
    EXPECT_TRUE(in_step(global()));
    EXPECT_EQ(upper.w3, first.w3);
    EXPECT_EQ(upper.w2, symbol::make("BAR"));
    // Now the exact search finds the "BAR" entry, and it still answers the canonical index.
    EXPECT_EQ(word::make_global(symbol::make("BAR")).w3, first.w3); // found exactly now
    cell v = int_value(3);
    word::set_value(&upper, &v);
    EXPECT_EQ(read_int(&first), 3);
    // find_or_global also lands on the canonical slot for a case variant.
    cell found = context::find_or_global(global(), symbol::make("BAR"));
    EXPECT_EQ(found.w3, first.w3);
}

// 5000 words is more than the global context starts with room for, so it has to grow while earlier
// words keep their indexes.
TEST_F(ContextTest, TheGlobalContextGrowsPastItsFirstRoom) {
    uint32_t start = context::word_count(global());
    std::vector<cell> ws;
    for (int32_t i = 0; i < 5000; i++) {
        ws.push_back(word::load(numbered("g", i).c_str()));
        cell v = int_value(i);
        word::set_value(&ws.back(), &v);
    }
    EXPECT_EQ(context::word_count(global()), start + 5000);
    EXPECT_TRUE(in_step(global()));
    // Samples i = 0, 499, ..., 4990: eleven values set before and after growth all read back.
    for (int32_t i = 0; i < 5000; i += 499) EXPECT_EQ(read_int(&ws[i]), i);
    EXPECT_EQ(word::load("g4321").w3, ws[4321].w3);
}

TEST_F(ContextTest, ReadingWordsRaisesTheBindingErrors) {
    cell w = word::load("nothing-yet");
    // A global word that exists but was never set raises no_value when read this way; the
    // unchecked push instead leaves an unset on the stack.
    EXPECT_TRUE(raises(error::cat_script, error::script_no_value, [&] { word::push_value(&w); }));
    EXPECT_EQ(word::push_value_unchecked(&w)->type(), T_unset);

    // Context 0 means bound to nothing, so both reading and writing raise not_defined.
    cell unbound = loose("zork");
    EXPECT_TRUE(
        raises(error::cat_script, error::script_not_defined, [&] { word::get_value(&unbound); }));
    cell one = int_value(1);
    EXPECT_TRUE(raises(error::cat_script, error::script_not_defined,
                       [&] { word::set_value(&unbound, &one); }));

    // Bound to the global context but with no index yet, a read raises no_value, not not_defined.
    cell not_looked_up = word::make_value(T_word, global(), symbol::make("zork"), word::NO_INDEX);
    EXPECT_TRUE(raises(error::cat_script, error::script_no_value,
                       [&] { word::get_value(&not_looked_up); }));
}

TEST_F(ContextTest, SettingAWordNotLookedUpAddsItAndCachesItsIndex) {
    node_id ctx = context::make(4, false, false, 0, context::KIND_PLAIN);
    collector::keep_node k_ctx{&ctx};
    cell w = word::make_value(T_word, ctx, symbol::make("fresh"), word::NO_INDEX);
    cell v = int_value(42);
    // The word is not in ctx, so setting it adds it as entry 0 and writes that index back into
    // w.w3. The last argument is the fire flag, which the object test below turns off.
    context::set_word_value(&w, &v, ctx, true);
    EXPECT_EQ(w.w3, 0u);
    EXPECT_EQ(context::word_count(ctx), 1u);
    EXPECT_EQ(read_int(&w), 42);
    EXPECT_TRUE(in_step(ctx));
}

TEST_F(ContextTest, FunctionContextsReadTheirArgumentsFromTheStackOnlyWhileRunning) {
    // Spec: a b /ref c return: [integer!] "…" A.
    cell spec = block({loose("a"), loose("b"), loose("ref", T_refinement), loose("c"),
                       loose("return", T_set_word), block({loose("integer!")}),
                       cell{T_string, 0, series::alloc_bytes(4), 0}, loose("A")});
    node_id ctx = context::make_from_spec(&spec, true, false, context::KIND_FUNCTION);
    collector::keep_node k_ctx{&ctx};
    // a, b, ref and c take indexes 0 to 3; the set-word, the block and the string add no word, and
    // A is found as a case variant of a.
    ASSERT_EQ(context::word_count(ctx), 4u); // a b ref c: A is a, the rest is not a word
    EXPECT_TRUE(context::on_stack(ctx));
    EXPECT_EQ(context::kind_of(ctx), context::KIND_FUNCTION);
    // While the function is not running its context has no value series: w2 is 0 and the values
    // live on the evaluation stack.
    EXPECT_EQ(context::cell_of(ctx)->w2, 0u);
    EXPECT_EQ(context::find_word(ctx, symbol::make("c"), false), 3);

    cell body = block({loose("c"), block({loose("a")}), loose("zz")});
    // The nested block is bound too, and a word ctx does not have is left unbound.
    context::bind(&body, ctx, false);
    cell c = *cell_at(body, 0);
    cell a = *cell_at(*cell_at(body, 1), 0);
    EXPECT_EQ(c.w1, ctx);
    EXPECT_EQ(a.w3, 0u);
    EXPECT_EQ(cell_at(body, 2)->w1, 0u); // not a word of ctx: left alone

    cell name = word::load("f");
    // The context mark comes before the four arguments are pushed, and mark_func after, so the
    // pushed values (10, 20, 30, 40) form the frame's slots.
    stack::mark_func_context(&name, ctx);
    for (int32_t i = 1; i <= 4; i++) {
        cell arg = int_value(i * 10);
        stack::push(&arg);
    }
    stack::mark_func(&name, ctx);
    // c has index 3, so it reads the fourth value pushed, 4 * 10 = 40; a, index 0, reads 10.
    EXPECT_EQ(read_int(&c), 40);
    EXPECT_EQ(read_int(&a), 10);
    cell v = int_value(5);
    // Writes into the stack slot of a, not into the context.
    context::set_word_value(&a, &v, ctx, true);
    EXPECT_EQ(read_int(&a), 5);
    // unwind comes before unwind_func; once both are done the context no longer reads from the
    // stack.
    stack::unwind();
    stack::unwind_func();

    EXPECT_EQ(context::cell_of(ctx)->w2, 0u);
    // Once stopped, reading a word of a function context raises not_in_context, and writing one
    // raises not_defined rather than adding a slot.
    EXPECT_TRUE(
        raises(error::cat_script, error::script_not_in_context, [&] { word::get_value(&c); }));
    EXPECT_TRUE(
        raises(error::cat_script, error::script_not_defined, [&] { word::set_value(&c, &v); }));
    EXPECT_EQ(context::word_count(ctx), 4u); // nothing was added to the stopped context
}

TEST_F(ContextTest, ObjectSlotsAreMarkedChangedAndFireTheHookWithTheOldValue) {
    // The third argument true gives an object context, which sets CTX_OBJECT in the header.
    node_id ctx = context::make(2, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    EXPECT_NE(context::cell_of(ctx)->header & CTX_OBJECT, 0u);
    cell x = loose("x");
    cell one = int_value(1), two = int_value(2);
    context::add_word_value(ctx, &x, &one);
    // x is already there, so the second add keeps value 1 and adds no entry.
    context::add_word_value(ctx, &x, &two); // present: unchanged
    cell w = word::make_value(T_word, ctx, x.w2, 0);
    EXPECT_EQ(read_int(&w), 1);
    // Adding a word with its value does not mark it changed; only a later set does.
    EXPECT_EQ(context::word_at(ctx, 0)->header & WORD_CHANGED, 0u);

    static int fired;
    // These are static so the lambda below can reach them with no captures.
    static int32_t seen_old, seen_new;
    fired = 0;
    context::fire_on_change = [](const cell*, const cell*, const cell* old, cell* slot) {
        fired++;
        seen_old = integer::get(old);
        seen_new = integer::get(slot);
    };
    // A set through the word marks the slot changed, but the hook needs an owner, and none has
    // been set yet.
    word::set_value(&w, &two); // owner unset: no hook
    EXPECT_NE(context::word_at(ctx, 0)->header & WORD_CHANGED, 0u);
    EXPECT_EQ(fired, 0);

    *context::owner_of(ctx) = cell{T_object, ctx, 0, 0}; // an object without on-set record
    word::set_value(&w, &one);
    EXPECT_EQ(fired, 0);
    // Giving the owner a series in w3 is what lets the hook run.
    context::owner_of(ctx)->w3 = series::alloc_cells(2); // with one
    cell* top = es.top;
    cell three = int_value(3);
    word::set_value(&w, &three);
    // The hook gets the value the slot held before (1) and the slot already holding the new one
    // (3).
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(seen_old, 1);
    EXPECT_EQ(seen_new, 3);
    // Firing the hook leaves the evaluation stack where it was.
    EXPECT_EQ(es.top, top);
    // With the fire flag false the value is still stored, but the hook does not run.
    context::set_word_value(&w, &two, ctx, false); // no fire flag
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(read_int(&w), 2);
}

TEST_F(ContextTest, SelfReadsTheOwnerCell) {
    node_id ctx = context::make(1, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    *context::owner_of(ctx) = cell{T_object, ctx, 0, 0};
    cell body = block({word::load("self"), word::load("Self"), loose("self", T_set_word)});
    // bind gets true here, and the test checks that self is then bound.
    context::bind(&body, ctx, true);
    cell self = *cell_at(body, 0);
    EXPECT_EQ(self.w1, ctx);
    // self is bound to ctx with no index: it has no slot of its own and reads the owner cell
    // instead.
    EXPECT_EQ(self.w3, word::NO_INDEX);
    EXPECT_EQ(word::get_value(&self)->type(), T_object);
    // A case variant of self is rebound the same way.
    EXPECT_EQ(cell_at(body, 1)->w1, ctx); // every case variant is rebound
    EXPECT_EQ(cell_at(body, 1)->w3, word::NO_INDEX);
    // A set-word spelled self is not rebound: only a word! is.
    EXPECT_EQ(cell_at(body, 2)->w1, 0u); // but only a word!
}

TEST_F(ContextTest, BindingABlockThatContainsItselfEnds) {
    // a takes index 0 and b index 1.
    node_id ctx = context::make(2, false, false, 0, context::KIND_PLAIN);
    collector::keep_node k_ctx{&ctx};
    cell a = loose("a"), b = loose("b");
    context::add_word(ctx, &a);
    context::add_word(ctx, &b);
    cell outer = block({loose("a")});
    cell inner = block({loose("b"), loose("B", T_get_word)});
    // After these appends outer is [a (b B outer) outer]; the paren shares inner's series, so the
    // blocks hold each other and outer holds itself.
    series::append_value(inner.w2, outer); // inner holds outer, outer holds inner
    cell paren = inner;
    paren.header = T_paren;
    series::append_value(outer.w2, paren);
    series::append_value(outer.w2, outer); // and itself
    // Binding has to stop at a series it is already in, or it would never end.
    context::bind(&outer, ctx, false);
    // Once binding ends, the cycle-tracking stack is empty again.
    EXPECT_EQ(cycles::cs.top, 0u);
    EXPECT_EQ(cell_at(outer, 0)->w1, ctx);
    // b inside the paren was reached and bound to index 1.
    EXPECT_EQ(cell_at(inner, 0)->w3, 1u);
    // The get-word B is bound by an any-case lookup of b.
    EXPECT_EQ(cell_at(inner, 1)->w1, ctx); // any case
}

TEST_F(ContextTest, BindingStartsAtTheBlockIndexAndSkipsIssues) {
    node_id ctx = context::make(1, false, false, 0, context::KIND_PLAIN);
    collector::keep_node k_ctx{&ctx};
    cell a = loose("a");
    context::add_word(ctx, &a);
    cell blk = block({loose("a"), loose("a"), loose("a", T_issue)});
    // Binding starts at the block's index, so cell 0 is skipped.
    blk.w1 = 1;
    context::bind(&blk, ctx, false);
    EXPECT_EQ(cell_at(blk, 0)->w1, 0u);
    EXPECT_EQ(cell_at(blk, 1)->w1, ctx);
    // An issue is not bound even when it is spelled like a word of the context.
    EXPECT_EQ(cell_at(blk, 2)->w1, 0u);
    // An index past the tail gives nothing to walk; the call must simply return.
    blk.w1 = 99; // past the tail: nothing to bind
    context::bind(&blk, ctx, false);
}

TEST_F(ContextTest, SetWordsAreCollectedOnce) {
    node_id ctx = context::make(0, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    // Only set-words are collected: a, b and A, which matches a in any case. The plain word c is
    // not collected, so there are 2 words.
    cell body = block({loose("a", T_set_word), int_value(1), loose("b", T_set_word),
                       loose("A", T_set_word), loose("c")});
    EXPECT_TRUE(context::collect_set_words(ctx, &body));
    EXPECT_EQ(context::word_count(ctx), 2u);
    EXPECT_TRUE(in_step(ctx));
    // The second pass finds nothing new and answers false.
    EXPECT_FALSE(context::collect_set_words(ctx, &body));
}

TEST_F(ContextTest, ACloneHasTheSameWordsRepointedAndUnsetValues) {
    node_id ctx = context::make(2, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    cell x = loose("x"), y = loose("y"), v = int_value(9);
    context::set_or_add(ctx, &x, &v);
    context::set_or_add(ctx, &y, &v);
    // set_or_add finds x the second time and only sets it, so there are still 2 words.
    context::set_or_add(ctx, &x, &v);
    ASSERT_EQ(context::word_count(ctx), 2u);
    cell object{T_object, ctx, 0, 0};
    // Cloning also points the object cell at the copy, as the next check shows.
    node_id copy = context::clone(&object, context::KIND_OBJECT);
    collector::keep_node k_copy{&copy};
    EXPECT_EQ(object.w1, copy);
    EXPECT_EQ(context::word_count(copy), 2u);
    EXPECT_TRUE(in_step(copy));
    // The copy's words are bound to the copy, not to ctx.
    EXPECT_EQ(context::word_at(copy, 1)->w1, copy);
    EXPECT_EQ(context::word_at(copy, 1)->w2, y.w2);
    // The copy's values start unset, and the source keeps its 9.
    EXPECT_EQ(context::value_at(copy, 0)->type(), T_unset);
    EXPECT_EQ(integer::get(context::value_at(ctx, 0)), 9);
    EXPECT_NE(context::cell_of(copy)->header & CTX_OBJECT, 0u);
    // find_word's last argument true searches in any case, so "Y" finds y; false searches exactly
    // and finds nothing.
    EXPECT_EQ(context::find_word(copy, symbol::make("Y"), true), 1);
    EXPECT_EQ(context::find_word(copy, symbol::make("Y"), false), -1);
}

// A word-list stamp is shared by a context and its clones, and dropped by whichever gains a
// word, through every way of adding one: a small list, a table, the step from one to the
// other, and the global context.
TEST_F(ContextTest, AStampIsSharedOnlyByContextsOfTheSameWords) {
    // The three sizes cover a small list, a list just at the small limit, and a list past it that
    // needs a table.
    for (uint32_t words : {2u, context::SMALL_WORDS, context::SMALL_WORDS + 3}) {
        node_id proto = context::make(words, false, true, 0, context::KIND_OBJECT);
        collector::keep_node k_proto{&proto};
        for (uint32_t i = 0; i < words; i++) {
            cell w = loose(numbered("w", int32_t(i)).c_str());
            context::add_word(proto, &w);
        }
        // A context's stamp in w3 stays 0 until something asks for it; the clone below does.
        EXPECT_EQ(context::cell_of(proto)->w3, 0u) << words; // none until asked for
        cell o{T_object, proto, 0, 0};
        node_id a = context::clone(&o, context::KIND_OBJECT);
        collector::keep_node k_a{&a};
        uint32_t stamp = context::cell_of(proto)->w3;
        EXPECT_NE(stamp, 0u) << words;
        EXPECT_EQ(context::words_stamp(a), stamp);
        // The first clone repointed o at a, so b is cloned from a.
        node_id b = context::clone(&o, context::KIND_OBJECT); // [o] now names [a]: a clone's clone
        collector::keep_node k_b{&b};
        EXPECT_EQ(context::words_stamp(b), stamp);

        cell known = loose("w0"), added = loose("extra");
        // Adding a word that is already there keeps the stamp.
        context::add_word(a, &known); // found: nothing added
        EXPECT_EQ(context::words_stamp(a), stamp);
        context::add_word(a, &added);
        // Gaining a word clears a's stored stamp; asking again makes a new one, different from the
        // shared one.
        EXPECT_EQ(context::cell_of(a)->w3, 0u) << words;
        uint32_t fresh = context::words_stamp(a);
        EXPECT_NE(fresh, 0u);
        EXPECT_NE(fresh, stamp);
        // The proto and the other clone keep the old stamp.
        EXPECT_EQ(context::words_stamp(proto), stamp);
        EXPECT_EQ(context::words_stamp(b), stamp);
        context::add_word(proto, &added);
        EXPECT_NE(context::words_stamp(proto), stamp);
        // proto and a now hold the same words, but each added "extra" to a list of its own, so
        // their stamps differ.
        EXPECT_NE(context::words_stamp(proto), fresh); // the same words, but not from one list
    }
    node_id g = global();
    cell known = word::load("stamp-known");
    uint32_t stamp = context::words_stamp(g);
    context::add_word(g, &known);
    // Loading a case variant finds the existing entry, so the global stamp stays.
    word::load("STAMP-KNOWN"); // a case variant is found, not added
    EXPECT_EQ(context::words_stamp(g), stamp);
    word::load("stamp-new");
    EXPECT_NE(context::words_stamp(g), stamp);
}

// A function context's clone shares its source's word list (and table) until either adds a
// word: the one that adds takes a copy of its own first, which the others never see. Words
// answered from a shared list are bound to the context asked. Under collection stress, with
// the source let go: the clones keep the list.
TEST_F(ContextTest, AFunctionContextsClonesShareItsWordsUntilOneAddsAWord) {
    // With collection active and a stress period of 1, a collection runs at every allocation, so
    // the shared list may move at any step.
    collector::gc.active = true;
    mm.stress_every = 1;
    for (uint32_t words : {2u, context::SMALL_WORDS + 3}) {
        node_id fn = context::make(words, true, false, 0, context::KIND_FUNCTION);
        collector::keep_node k_fn{&fn};
        for (uint32_t i = 0; i < words; i++) {
            cell w = loose(numbered("w", int32_t(i)).c_str());
            context::add_word(fn, &w);
        }
        cell f{T_function, fn, 0, 0};
        node_id a = context::clone(&f, context::KIND_FUNCTION);
        collector::keep_node k_a{&a};
        node_id b = context::clone(&f, context::KIND_FUNCTION); // a clone of [a]
        collector::keep_node k_b{&b};
        // Both clones share fn's word list, not a copy of it.
        EXPECT_EQ(context::words_of(a), context::words_of(fn)) << words;
        EXPECT_EQ(context::words_of(b), context::words_of(fn));
        EXPECT_TRUE(context::on_stack(b));
        EXPECT_EQ(context::kind_of(b), context::KIND_FUNCTION);
        uint32_t w1 = symbol::make("w1");
        // Lookups through b use the shared list but answer the index of w1 in it.
        EXPECT_EQ(context::find_word(b, w1, false), 1);
        cell found = context::find_or_global(b, w1);
        // The word answered is bound to b, the context asked, not to fn.
        EXPECT_EQ(found.w1, b);
        EXPECT_EQ(found.w3, 1u);

        cell extra = loose("extra"), other = loose("other");
        // add_word answers the new index, one past the last shared word.
        EXPECT_EQ(context::add_word(a, &extra), int32_t(words));
        // a made its own copy before adding, so fn's list is unchanged.
        EXPECT_NE(context::words_of(a), context::words_of(fn));
        EXPECT_EQ(context::word_count(a), words + 1);
        // Every word in a's copy, old ones included, is bound to a.
        for (uint32_t i = 0; i <= words; i++) EXPECT_EQ(context::word_at(a, i)->w1, a) << i;
        EXPECT_EQ(context::find_word(a, w1, false), 1);
        EXPECT_EQ(context::find_word(fn, extra.w2, true), -1);
        EXPECT_EQ(context::find_word(b, extra.w2, true), -1);
        EXPECT_EQ(context::word_count(b), words);

        // fn also copies before it adds, so b, still on the old list, does not see "other".
        context::add_word(fn, &other);
        EXPECT_EQ(context::find_word(fn, other.w2, true), int32_t(words));
        EXPECT_EQ(context::find_word(b, other.w2, true), -1);
        EXPECT_EQ(context::find_word(a, other.w2, true), -1);
        EXPECT_EQ(context::word_count(b), words);

        // Zeroing fn leaves its keep_node holding nothing, so the collection may free fn while b
        // keeps the list alive.
        fn = 0; // let go: [b] alone holds the list they shared
        collector::collect();
        EXPECT_EQ(context::word_count(b), words);
        // "W0" is found at 0 with an any-case search, so the list survived the collection intact.
        EXPECT_EQ(context::find_word(b, symbol::make("W0"), true), 0);
        context::add_word(b, &extra);
        EXPECT_EQ(context::find_word(b, extra.w2, true), int32_t(words));
        EXPECT_EQ(context::word_at(b, 0)->w1, b);
    }
}

TEST_F(ContextTest, AContextFindsItsWordsTheSameBeforeAndAfterItOutgrowsItsWordList) {
    collector::gc.active = true;
    // Stress as above: every allocation can move the list or its table.
    mm.stress_every = 1; // the word list and the table it gets may move at every allocation
    node_id ctx = context::make(1, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    // The context starts small, marked by CTX_SMALL.
    EXPECT_NE(context::cell_of(ctx)->header & CTX_SMALL, 0u);
    const int32_t n = 3 * context::SMALL_WORDS;
    for (int32_t i = 0; i < n; i++) {
        cell w = loose(numbered("w", i).c_str());
        // add_word answers the new index, and for a word already there it answers the same index
        // again.
        EXPECT_EQ(context::add_word(ctx, &w), i);
        EXPECT_EQ(context::add_word(ctx, &w), i); // found, not added again
        ASSERT_TRUE(in_step(ctx));
        // Checks every third word so far: an any-case search for the upper-case spelling and an
        // exact one for the original.
        for (int32_t j = 0; j <= i; j += 3) { // every word so far, any case and exactly
            EXPECT_EQ(context::find_word(ctx, symbol::make(numbered("W", j).c_str()), true), j);
            EXPECT_EQ(context::find_word(ctx, symbol::make(numbered("w", j).c_str()), false), j);
        }
        EXPECT_EQ(context::find_word(ctx, symbol::make("absent"), true), -1);
    }
    // Three times the small limit is past it, so the context now uses a table and CTX_SMALL is
    // cleared.
    EXPECT_EQ(context::cell_of(ctx)->header & CTX_SMALL, 0u);
    collector::collect();
    EXPECT_EQ(context::find_word(ctx, symbol::make("w23"), true), 23);

    // A small context's copy stays small and repointed; an exact case variant is a word of
    // its own, and any case finds the first spelling.
    node_id few = context::make(2, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_few{&few};
    cell a = loose("ab"), b = loose("AB");
    context::add_word(few, &a);
    int32_t index = -1;
    // The exact search answers -1, not found, and writes 1 to index. That is where "AB" now sits:
    // the copy below has it as word 1.
    EXPECT_EQ(context::search_symbol(few, b.w2, false, &index), -1);
    EXPECT_EQ(index, 1);
    cell object{T_object, few, 0, 0};
    node_id copy = context::clone(&object, context::KIND_OBJECT);
    // A copy of a small context is small too, and its words are bound to the copy.
    EXPECT_NE(context::cell_of(copy)->header & CTX_SMALL, 0u);
    EXPECT_EQ(context::word_at(copy, 1)->w1, copy);
    EXPECT_EQ(context::find_word(copy, b.w2, false), 1);
    // An any-case search finds the first spelling, "ab", at 0, even though "AB" is a word of its
    // own.
    EXPECT_EQ(context::find_word(copy, b.w2, true), 0);
}

TEST_F(ContextTest, ValueSlotsByIndex) {
    node_id ctx = context::make(2, false, true, 0, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    cell x = loose("x"), y = loose("y");
    context::add_word(ctx, &x);
    context::add_word(ctx, &y);
    cell five = int_value(5), six = int_value(6);
    stack::push(&five);
    // Takes the value on top of the stack into slot 1 (y), and marks the word changed since this
    // is an object.
    context::set_value_from_top(ctx, 1);
    EXPECT_EQ(integer::get(context::value_at(ctx, 1)), 5);
    EXPECT_NE(context::word_at(ctx, 1)->header & WORD_CHANGED, 0u);
    stack::push(&six);
    // Stores the new top (6) and leaves the old value (5) on top of the stack in its place.
    context::set_value_keep_old(ctx, 1);
    EXPECT_EQ(integer::get(stack::top()), 5);
    EXPECT_EQ(integer::get(context::value_at(ctx, 1)), 6);
    EXPECT_EQ(integer::get(context::push_value_at(ctx, 1)), 6);
    cell w = word::make_value(T_word, ctx, x.w2, word::NO_INDEX);
    // The word has no index yet; set_integer looks it up and caches index 0 in w.w3.
    context::set_integer(ctx, &w, 12);
    EXPECT_EQ(w.w3, 0u);
    EXPECT_EQ(integer::get(context::find_value(ctx, &x)), 12);
    cell z = loose("z");
    // find_value answers null for a word the context lacks, while set_integer raises not_defined
    // and adds nothing.
    EXPECT_EQ(context::find_value(ctx, &z), nullptr);
    EXPECT_TRUE(raises(error::cat_script, error::script_not_defined,
                       [&] { context::set_integer(ctx, &z, 1); }));

    cell g = word::load("gv");
    cell seven = int_value(7);
    word::set_value(&g, &seven);
    // global_value finds "GV" as a case variant of gv.
    EXPECT_EQ(integer::get(context::global_value(symbol::make("GV"))), 7);
    cell out;
    context::copy_global_value(symbol::make("gv"), &out);
    EXPECT_EQ(integer::get(&out), 7);
    // A global word that was never set copies out as unset, and the lookup adds it to the global
    // context.
    context::copy_global_value(symbol::make("brand-new"), &out);
    EXPECT_EQ(out.type(), T_unset);
    EXPECT_GE(context::find_word(global(), symbol::make("brand-new"), false), 0);
}

TEST_F(ContextTest, ContextsSurviveCollectionsWhileTheyAreBuiltAndUsed) {
    collector::gc.active = true;
    // Every allocation may collect, so strings held only by global words and the context being
    // built must stay reachable.
    mm.stress_every = 1;
    std::vector<cell> ws;
    for (int32_t i = 0; i < 300; i++) {
        std::string name = numbered("s", i);
        ws.push_back(word::load(name.c_str()));
        // The new string is on the stack, and so kept, until the word holds it; only then is it
        // popped.
        cell* text = string::push_new(8);
        string::concatenate_literal(text, name);
        word::set_value(&ws.back(), text);
        stack::pop(1);
    }
    cell spec = block({loose("p"), loose("q")});
    stack::push(&spec); // kept by the stack while the context is made
    node_id ctx = context::make_from_spec(&spec, false, true, context::KIND_OBJECT);
    collector::keep_node k_ctx{&ctx};
    collector::collect();
    EXPECT_EQ(context::word_count(ctx), 2u);
    // Checks i = 0, 37, ..., 296 after the collection: the global values kept their strings.
    for (int32_t i = 0; i < 300; i += 37) {
        cell* v = word::get_value(&ws[i]);
        EXPECT_EQ(string::to_std(v), numbered("s", i));
    }
}

} // namespace
