// tests/unit/native_test.cpp: native!, action! and op! (making, reflecting, molding,
// comparing), the natives table with its stand-in entries and calling convention, and the
// library sources that bind the native and action words, under collection stress too.
#include <fstream>
#include <sstream>
#include <string>

#include "library_text.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/native.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "eval/actions.h"
#include "eval/natives.h"
#include "runtime/extres.h"
#include "runtime/words.h"
#include "lexer_fixture.h"

using namespace zyl;
namespace ids = zyl::error::ids;

namespace {

// The runtime comes up in the order extres, words, refinements, actions, natives. Then every named
// datatype gets its name bound to its datatype value, so type words in specs such as [block!] read
// as datatypes.
struct NativeTest : zyl::testing::LexerTest {
    void SetUp() override {
        LexerTest::SetUp();
        extres::init();
        words::build();
        words::build_refinements();
        actions::init();
        natives::init();
        // Registry slots run from 1 to highest inclusive. Slots without a name are skipped.
        for (uint32_t t = 1; t <= datatype::reg.highest; t++) {
            if (!datatype::reg.names[t].name) continue;
            cell w = word::load(datatype::reg.names[t].name);
            cell v = datatype::make_value(static_cast<uint8_t>(t));
            word::set_value(&w, &v);
        }
        // The collector gets a root block before collection is switched on, so the stress
        // collections that start at the next allocation already have one.
        collector::gc.root_block = series::alloc_unmanaged(16, sizeof(cell), 0);
        collector::gc.active = true; // ZYL_GC_STRESS collects at every allocation from here
    }
    void TearDown() override {
        // Collection is switched off first, so resetting the word tables below cannot set off a
        // collection over half-cleared state.
        collector::gc.active = false;
        words::sym = {};
        words::global = {};
        words::loaded = {};
        words::refs = {};
        extres::shutdown();
        LexerTest::TearDown();
    }

    // The first value that [text] loads to, kept on the stack.
    static cell* L(std::string_view text) {
        // load pushes a block cell. The first cell of its series overwrites that slot, so the
        // loaded value itself stays on the stack where the block was.
        cell* b = load(text);
        *b = *block::cells_of(b->w2);
        return b;
    }

    // make [type] from the value [spec] loads to; the result stays on the stack.
    static cell* make(uint8_t type, std::string_view spec) {
        // The prototype slot starts as none and then holds the datatype value. make_typed writes
        // the result into that slot. pop(1) drops only the spec that L pushed above it, leaving
        // the made value on top.
        cell* proto = stack::push(&none_value);
        *proto = datatype::make_value(type);
        cell* s = L(spec);
        actions::make_typed(proto, s);
        stack::pop(1);
        return proto;
    }

    static cell* func(std::string_view spec_and_body) { return make(T_function, spec_and_body); }

    // The id of the script error that [body] raises, -1 for none or another category.
    template <typename F> static int32_t script_error(F body) {
        // A try frame is marked under an arbitrary word. On a raise, the throw code is reset and
        // the stack top restored by hand, since the frame is not popped on that path. Only a
        // script-category error yields its id. Success pops the frame and yields -1.
        cell* saved = es.top;
        cell w{T_word, 0, 99, 0};
        stack::mark_try(&w);
        try {
            body();
        } catch (const error::raised& e) {
            es.throw_code = THROW_NONE;
            es.top = saved;
            return e.category == ids::cat_script ? e.id : -1;
        }
        stack::pop_frame();
        es.top = saved;
        return -1;
    }

    static int32_t compare(const cell* a, const cell* b, int32_t op = 0) {
        // The compare action of the first value's type does the work. In these tests op 0 asks for
        // an order, and -2 comes back where the two values cannot be ordered at all.
        return datatype::action_as<actions::compare_fn>(a->type(), A_compare)(a, b, op);
    }

    static cell* reflect(cell* v, const char* field) {
        cell f = word::load(field);
        return actions::reflect_typed(v, &f);
    }

    static std::string form(const cell* v) {
        // The 16 is only the starting capacity. INT32_MAX as the limit lets form write everything,
        // and the buffer is popped once its text has been copied out.
        cell* buffer = string::push_new(16);
        actions::form_typed(v, buffer, nullptr, INT32_MAX);
        std::string s = string::to_std(buffer);
        stack::pop(1);
        return s;
    }
};

// {== Making natives and actions

TEST_F(NativeTest, MakeTakesASpecBlockAndAnIndexOfTheTable) {
    // A make spec must be a block of exactly a spec block and one integer index. Natives accept 1
    // to 120, so 108 to 120 are empty table slots and still accepted. Actions accept 1 to 62.
    // Zero, negative and larger indices, a missing or extra index, a string or decimal index, or a
    // spec that is not a block all raise bad_make_arg.
    struct { uint8_t type; const char* spec; bool ok; } cases[] = {
        {T_native, "[[cond then-blk] 1]", true},
        {T_native, "[[cond] 1]", true},       // whether a call may run is the call's question
        {T_native, "[[a b] 108]", true},      // an empty slot of the table
        {T_native, "[[a b] 120]", true},
        {T_native, "[[a b] 121]", false},
        {T_native, "[[a b] 0]", false},
        {T_native, "[[a b] -1]", false},
        {T_native, "[[cond then-blk]]", false},
        {T_native, "[[cond then-blk] 1 2]", false},
        {T_native, "[[cond then-blk] \"1\"]", false},
        {T_native, "[[cond then-blk] 1.0]", false},
        {T_native, "[cond 1]", false},
        {T_native, "5", false},
        {T_action, "[[type spec] 1]", true},
        {T_action, "[[a b] 9]", true},        // compare, which no call can run
        {T_action, "[[d] 62]", true},
        {T_action, "[[a b] 63]", false},
        {T_action, "[[a b] 0]", false},
    };
    for (auto& c : cases) {
        // A case that makes without error shows up here as -1.
        int32_t err = script_error([&] { make(c.type, c.spec); });
        EXPECT_EQ(err, c.ok ? -1 : ids::script_bad_make_arg) << c.spec;
    }
}

// entry_refinements answers how many refinement parameters the entry is called with, or a marker.
// The count comes from the entry, not the spec: native 84 gets 1 even when the spec has no /base,
// and native 20 gets 4 even with /next and /trace added. MISFIT marks a spec whose arguments or
// refinement arguments do not match what the entry reads. NONE marks an index with no entry.
TEST_F(NativeTest, ACallPassesTheEntryEveryRefinementOnlyWhenTheSpecFitsIt) {
    struct { uint8_t type; uint32_t n; const char* spec; int32_t refs; } cases[] = {
        {T_native, 1, "[cond then-blk]", 0},
        {T_native, 1, "[\"doc\" cond [any-type!] then-blk [block!] return: [any-type!]]", 0},
        {T_native, 84, "[value /base base-value]", 1},
        {T_native, 84, "[value]", 1},            // /base passed as unused
        {T_native, 20, "[value /expand /args arg]", 4},
        {T_native, 20, "[value /expand /args arg /next position /trace callback]", 4},
        {T_native, 15, "[spec body /local a b]", 1},
        {T_native, 107, "[]", native::ENTRY_MISFIT},              // apply takes two arguments
        {T_native, 1, "[cond]", native::ENTRY_MISFIT},            // if would read past it
        {T_native, 1, "[cond then-blk else]", native::ENTRY_MISFIT},
        {T_native, 84, "[value /base]", native::ENTRY_MISFIT},    // /base lost its argument
        {T_native, 84, "[value /base b /more]", native::ENTRY_MISFIT},
        {T_native, 108, "[a b]", native::ENTRY_NONE},
        {T_native, 121, "[a b]", native::ENTRY_NONE},
        {T_action, 1, "[type spec]", 0},
        {T_action, 62, "[d data /binary /lines /info /append /part n /seek i /allow a /as e]", 8},
        {T_action, 62, "[d data]", 8},
        {T_action, 62, "[d]", native::ENTRY_MISFIT},
        {T_action, 25, "[series value /part n /only /dup c]", 3},
        {T_action, 8, "[a b]", native::ENTRY_NONE},  // set-path has no entry
        {T_action, 9, "[a b]", native::ENTRY_NONE},  // compare's entry takes an operator
        {T_action, 63, "[a b]", native::ENTRY_NONE},
    };
    for (auto& c : cases) {
        cell* spec = L(c.spec);
        // The spec block is popped after each case so the stack does not grow across the table.
        EXPECT_EQ(native::entry_refinements(c.type, c.n, spec), c.refs) << c.n << " " << c.spec;
        stack::pop(1);
    }
}

// Slot 108 has no entry until one native table is registered. That moves next_index from 108 to
// 109. Slot 108 then takes its refinement count, 2 (/b and /d), from the spec itself, while 109 is
// still empty.
TEST_F(NativeTest, ANativeAddedPastTheRunTimesOwnIsCalledWithAnySpec) {
    cell* spec = L("[a /b c /d]");
    EXPECT_EQ(native::entry_refinements(T_native, 108, spec), native::ENTRY_NONE);
    natives::native_info extra{"extra", natives::entry(1)};
    natives::register_native_table(1, &extra);
    EXPECT_EQ(natives::next_index(), 109u);
    EXPECT_EQ(native::entry_refinements(T_native, 108, spec), 2);
    EXPECT_EQ(native::entry_refinements(T_native, 109, spec), native::ENTRY_NONE);
}

TEST_F(NativeTest, ANativeHoldsItsIndexSpecAndContext) {
    cell* spec = L("[\"doc\" cond [any-type!] then-blk [block!]]");
    cell* arg = L("[x 2]"); // [spec 2]: unless
    // The x placeholder in [x 2] is replaced by the loaded spec block, so the native is made
    // around that exact series.
    block::cells_of(arg->w2)[0] = *spec;
    cell* proto = stack::push(&none_value);
    *proto = datatype::make_value(T_native);
    // make_typed writes into proto and answers it, so n and proto are the same slot.
    cell* n = actions::make_typed(proto, arg);
    EXPECT_EQ(n->type(), T_native);
    EXPECT_EQ(n->w1, 1u);           // native 2 at table index 1
    EXPECT_EQ(n->w2, spec->w2);     // the spec itself, not a copy
    const cell* s = block::cells_of(n->w3);
    ASSERT_EQ(series::length(n->w3), 2u);
    EXPECT_EQ(s[native::NV_CONTEXT].type(), T_context);
    EXPECT_EQ(s[native::NV_ARGS].type(), T_none);
    const cell& ctx = s[native::NV_CONTEXT];
    // A small context keeps its word list directly in w1. A larger one reaches it through its
    // hashtable record.
    node_id words = (ctx.header & CTX_SMALL) ? ctx.w1 : hashtable::rec(ctx.w1)->data;
    // The doc string and the type blocks make no words, so cond and then-blk are the only two.
    ASSERT_EQ(series::length(words), 2u);
    EXPECT_STREQ(symbol::c_name(block::cells_of(words)[1].w2), "then-blk");
    // A collection before molding checks that the native keeps its spec and context alive on its
    // own.
    collector::collect();
    EXPECT_EQ(mold(n), "make native! [[\"doc\" cond [any-type!] then-blk [block!]]]");
}

TEST_F(NativeTest, ASpecAfterItsHeadIsCopiedFromItsIndex) {
    cell* arg = L("[x 1]");
    cell* spec = L("[junk cond then-blk]");
    // A spec cell whose index is 1 starts past "junk". make copies from that index, so the native
    // gets a new series holding only [cond then-blk].
    spec->w1 = 1;
    block::cells_of(arg->w2)[0] = *spec;
    cell* proto = stack::push(&none_value);
    *proto = datatype::make_value(T_native);
    cell* n = actions::make_typed(proto, arg);
    EXPECT_NE(n->w2, spec->w2);
    EXPECT_EQ(mold(n), "make native! [[cond then-blk]]");
}

// }==
// {== Reflect, form, mold, compare

TEST_F(NativeTest, ReflectGivesTheSpecOrTheTableNumber) {
    cell* a = make(T_action, "[[type spec] 1]");
    cell* n = make(T_native, "[[value1 value2] 25]");
    // reflect body answers the table number as given in the make spec: 1 for the action and 25 for
    // the native.
    EXPECT_EQ(integer::get(reflect(stack::push(a), "body")), 1);
    EXPECT_EQ(integer::get(reflect(stack::push(n), "body")), 25);
    cell* spec = reflect(stack::push(n), "spec");
    EXPECT_EQ(spec->type(), T_block);
    // The reflected spec shares the native's series rather than copying it.
    EXPECT_EQ(spec->w2, n->w2);
    EXPECT_EQ(mold(spec), "[value1 value2]");
    EXPECT_EQ(script_error([&] { reflect(stack::push(n), "words"); }), -1); // internal, not script
    cell* probe = stack::push(n);
    cell f = word::load("words");
    EXPECT_TRUE(zyl::testing::raises(ids::cat_internal, ids::internal_not_done,
                                     [&] { actions::reflect_typed(probe, &f); }));
}

TEST_F(NativeTest, FormAndMold) {
    cell* n = make(T_native, "[[value1 value2] 25]");
    cell* a = make(T_action, "[[series value /part n /only /dup c] 25]");
    // form writes only a fixed marker for each type. mold writes a make form with the spec.
    EXPECT_EQ(form(n), "?native?");
    EXPECT_EQ(form(a), "?action?");
    EXPECT_EQ(mold(a), "make action! [[series value /part n /only /dup c]]");
    cell* op = stack::push(&none_value);
    *op = datatype::make_value(T_op);
    // An op made from a native molds with that native's spec. An op made from a function molds as
    // the function's own source.
    actions::make_typed(op, n);
    EXPECT_EQ(form(op), "?op?");
    EXPECT_EQ(mold(op), "make op! [[value1 value2]]");
    cell* f = func("[[a b] [a + b]]");
    cell* fop = stack::push(&none_value);
    *fop = datatype::make_value(T_op);
    actions::make_typed(fop, f);
    EXPECT_EQ(mold(fop), "make op! func [a b][a + b]");
}

// Natives compare by table index alone, so two natives at index 1 with different specs are equal.
// Values of different types, and any op beyond equality (op 3 here), give -2.
TEST_F(NativeTest, CompareOrdersByTableIndexWithinOneType) {
    cell* if1 = make(T_native, "[[c b] 1]");
    cell* if2 = make(T_native, "[[cond blk] 1]");
    cell* eq = make(T_native, "[[a b] 25]");
    cell* mk = make(T_action, "[[t s] 1]");
    EXPECT_EQ(compare(if1, if2), 0);
    EXPECT_LT(compare(if1, eq), 0);
    EXPECT_GT(compare(eq, if1), 0);
    EXPECT_EQ(compare(if1, mk), -2);   // a native and an action
    EXPECT_EQ(compare(if1, eq, 3), -2); // no order beyond equality
    // Each call pushes a fresh op slot and a copy of the source, so the ops made here stay on the
    // stack.
    auto op_of = [](cell* source) {
        cell* op = stack::push(&none_value);
        *op = datatype::make_value(T_op);
        return actions::make_typed(op, stack::push(source));
    };
    cell* op1 = op_of(eq);
    cell* op2 = op_of(eq);
    EXPECT_EQ(compare(op1, op2), 0);   // two ops of one native
    EXPECT_EQ(compare(op1, eq), -2);   // an op and its native
    cell* add = make(T_action, "[[a b] 11]");
    cell* of_native = op_of(if1);
    cell* of_action = op_of(mk);
    // An op of native 1 and an op of action 1 hold the same index in w1. Comparing them still
    // shows a difference, so which table an op came from counts as well.
    EXPECT_EQ(of_native->w1, of_action->w1);
    EXPECT_NE(compare(of_native, of_action), 0); // same index, different tables
    EXPECT_NE(compare(op_of(add), op1), 0);
}

// }==
// {== op!

TEST_F(NativeTest, CheckSpecWantsTwoArgumentsAndAPlainFirstOne) {
    // An op spec needs exactly two arguments, and the first must be a plain word, not get or lit.
    // A refinement refuses the spec, except /local or /extern after the two arguments. Words after
    // /local are not arguments, so [a /local b c] has only one. Doc strings, type blocks, return:
    // and a leading attribute block are allowed.
    struct { const char* spec; bool ok; } cases[] = {
        {"[a b /local c]", true},   {"[a b /ref]", false},     {"[:a b]", false},
        {"[a :b]", true},           {"['a b]", false},         {"[a 'b]", true},
        {"[a]", false},             {"[a b c]", false},        {"[a b return: [integer!]]", true},
        {"[\"doc\" a [integer!] \"a\" b]", true}, {"[a b /extern c]", true},
        {"[[trace] a b]", true},    {"[]", false},             {"[a /local b c]", false},
    };
    for (auto& c : cases) EXPECT_EQ(op::check_spec(L(c.spec)), c.ok) << c.spec;
}

TEST_F(NativeTest, MakeOpKeepsTheSourceAndRefusesOtherValues) {
    cell* f = func("[[a b] [a - b]]");
    cell* op = stack::push(&none_value);
    *op = datatype::make_value(T_op);
    // The op takes the function's w1 and w3 and is also stored in the function's FN_OP slot, so
    // reflecting the op's body reaches the function's body.
    actions::make_typed(op, f);
    EXPECT_EQ(op->type(), T_op);
    EXPECT_EQ(op::source_type(op), T_function);
    EXPECT_EQ(op->w1, f->w1);
    EXPECT_EQ(op->w3, f->w3);
    const cell* stored = function::series_cell(f, function::FN_OP);
    EXPECT_EQ(stored->type(), T_op);
    EXPECT_EQ(stored->w3, f->w3);
    cell* body = reflect(stack::push(op), "body");
    EXPECT_EQ(mold(body), "[a - b]");

    // An integer or a plain block is no function of any kind, so both raise invalid_type rather
    // than bad_op_spec.
    struct { const char* source; int32_t id; } cases[] = {
        {"5", ids::script_invalid_type},
        {"[a b]", ids::script_invalid_type},
    };
    for (auto& c : cases) {
        EXPECT_EQ(script_error([&] {
                      cell* o = stack::push(&none_value);
                      *o = datatype::make_value(T_op);
                      actions::make_typed(o, L(c.source));
                  }),
                  c.id)
            << c.source;
    }
    auto op_of = [](std::string_view spec_and_body) {
        cell* src = func(spec_and_body);
        cell* o = stack::push(&none_value);
        *o = datatype::make_value(T_op);
        actions::make_typed(o, src);
    };
    // A source function whose spec fails check_spec raises bad_op_spec. The specs accepted above
    // give -1.
    EXPECT_EQ(script_error([&] { op_of("[[a b /ref] []]"); }), ids::script_bad_op_spec);
    EXPECT_EQ(script_error([&] { op_of("[[:a b] []]"); }), ids::script_bad_op_spec);
    EXPECT_EQ(script_error([&] { op_of("[[a b /local c] []]"); }), -1);
    EXPECT_EQ(script_error([&] { op_of("[[a :b] []]"); }), -1);
    // An op of an op: the source must be a function of some kind itself.
    EXPECT_EQ(script_error([&] {
                  cell* o = stack::push(&none_value);
                  *o = datatype::make_value(T_op);
                  actions::make_typed(o, stack::push(op));
              }),
              ids::script_invalid_type);
}

TEST_F(NativeTest, AnOpOfARoutineKeepsItsArgumentCount) {
    cell* spec = L("[a [integer!] b [integer!]]");
    // make_value leaves the new routine on top of the stack, which is where r reads it.
    routine::make_value(spec, nullptr, 0, -1, 0);
    cell* r = stack::top();
    cell* op = stack::push(&none_value);
    *op = datatype::make_value(T_op);
    actions::make_typed(op, r);
    // The op keeps the routine's argument count of 2 and molds with the routine's spec.
    EXPECT_EQ(routine::header_count(op), 2u);
    EXPECT_EQ(op::source_type(op), T_routine);
    EXPECT_EQ(mold(op), "make op! [[a [integer!] b [integer!]]]");
}

// }==
// {== The natives table and its calling convention

TEST_F(NativeTest, TheTableKeepsTheFixedOrder) {
    // These indices and names are fixed, so the library sources and the table must agree on every
    // one.
    struct { uint32_t n; const char* name; } cases[] = {
        {1, "if"},    {14, "func"},   {17, "has"},      {20, "do"},      {62, "NaN?"},
        {84, "debase"}, {91, "enbase"}, {97, "sign?"}, {100, "zero?"}, {101, "size?"},
        {107, "apply"},
    };
    for (auto& c : cases) EXPECT_STREQ(natives::name(c.n), c.name) << c.n;
    // Before anything is registered, the next free index is COUNT + 1.
    EXPECT_EQ(natives::next_index(), natives::COUNT + 1);
    // Slot 0, the first free slot and CAPACITY + 1 all have no entry, while every slot from 1 to
    // COUNT has one.
    EXPECT_EQ(natives::entry(0), nullptr);
    EXPECT_EQ(natives::entry(natives::COUNT + 1), nullptr);
    EXPECT_EQ(natives::entry(natives::CAPACITY + 1), nullptr);
    for (uint32_t n = 1; n <= natives::COUNT; n++) EXPECT_NE(natives::entry(n), nullptr) << n;
}

// The parameters the last call of the recording entry received.
int32_t seen[14];
int32_t seen_count;

void record12(int32_t c, int32_t a, int32_t b, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
              int32_t j, int32_t k, int32_t l, int32_t m) {
    // The parameters are copied in the order they were declared, so seen shows exactly the order
    // call used to pass them.
    int32_t v[] = {c, a, b, d, e, f, g, h, i, j, k, l, m};
    seen_count = 13;
    for (int n = 0; n < 13; n++) seen[n] = v[n];
}

void record2(int32_t a, int32_t b) {
    seen_count = 2;
    seen[0] = a;
    seen[1] = b;
}

TEST_F(NativeTest, CallPassesTheCheckFlagAndEachRefinementInOrder) {
    int32_t refs[12] = {-1, 0, 3, -1, 4, 5, -1, -1, 7, 8, 9, 10};
    // With the flag true and twelve refinements, the entry sees the value 1 first and then each
    // refinement value in the order of refs, the -1 entries included.
    natives::call(reinterpret_cast<natives::entry_fn>(&record12), true, 1, 12, refs);
    ASSERT_EQ(seen_count, 13);
    EXPECT_EQ(seen[0], 1);
    for (int i = 0; i < 12; i++) EXPECT_EQ(seen[i + 1], refs[i]) << i;
    // The second call gives the two-parameter entry 0 and then 3.
    natives::call(reinterpret_cast<natives::entry_fn>(&record2), false, 0, 2, refs + 1);
    ASSERT_EQ(seen_count, 2);
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 3);
}

TEST_F(NativeTest, ANativeNotBuiltYetSaysSo) {
    cell* saved = es.top;
    cell w{T_word, 0, 99, 0};
    stack::mark_try(&w);
    std::string message;
    try {
        // not_yet_available raises a user-category message error instead of returning.
        natives::not_yet_available("now");
    } catch (const error::raised& e) {
        es.throw_code = THROW_NONE;
        EXPECT_EQ(e.category, ids::cat_user);
        EXPECT_EQ(e.id, ids::user_message);
        // After the raise, the message block is the cell just below the stack top, and its first
        // cell holds the text.
        message = string::to_std(block::cells_of((es.top - 1)->w1));
    }
    // Restoring top removes the try frame and the error values together.
    es.top = saved;
    EXPECT_EQ(message, "now is not yet available");
}

// }==
// {== The library sources

// Walks the lines "word: make <type> [[spec] n]" of [text], checking each against the table.
template <typename F> uint32_t walk_source(const std::string& text, const char* type_name, F check) {
    // The whole source is loaded into one block. Each line takes four cells: set-word, the word
    // make, the type word and the spec block.
    cell* b = NativeTest::load(text);
    uint32_t lines = 0;
    // Walking starts at the block's own index. The i + 3 bound means only whole groups of four are
    // checked, so a short group at the end is skipped.
    for (uint32_t i = b->w1; i + 3 < series::length(b->w2); i += 4) {
        cell* c = block::cells_of(b->w2) + i;
        EXPECT_EQ(c[0].type(), T_set_word);
        EXPECT_EQ(c[1].type(), T_word);
        EXPECT_STREQ(symbol::c_name(c[2].w2), type_name);
        EXPECT_EQ(c[3].type(), T_block);
        // check gets a two-cell array: the set-word naming the value, then its [[spec] n] block.
        cell line[2] = {c[0], c[3]};
        check(line);
        lines++;
    }
    stack::pop(1);
    return lines;
}

TEST_F(NativeTest, TheNativesSourceMakesEveryNativeAtItsNumber) {
    std::string text = library_source("natives.zyl");
    ASSERT_FALSE(text.empty());
    uint32_t expected = 1;
    // Natives must appear numbered 1, 2, 3 and so on without gaps, each named as the table names
    // it, and each must make without a script error. The number of lines must then equal COUNT.
    uint32_t lines = walk_source(text, "native!", [&](cell* line) {
        cell* arg = stack::push(&line[1]);
        // The block's own index locates its first cell. inside[0] is the spec block and inside[1]
        // the table number.
        const cell* inside = block::cells_of(arg->w2) + arg->w1;
        ASSERT_EQ(inside[1].type(), T_integer);
        uint32_t n = uint32_t(integer::get(&inside[1]));
        EXPECT_EQ(n, expected++);
        EXPECT_STREQ(symbol::c_name(line[0].w2), natives::name(n));
        cell* proto = stack::push(&none_value);
        *proto = datatype::make_value(T_native);
        EXPECT_EQ(script_error([&] { actions::make_typed(proto, arg); }), -1) << natives::name(n);
        // This pops the prototype and the pushed spec block.
        stack::pop(2);
    });
    EXPECT_EQ(lines, natives::COUNT);
}

TEST_F(NativeTest, TheActionsSourceMakesEveryActionWithAWordAtItsSlot) {
    // actions.inc is expanded once with ZYL_ACTION reduced to its word, so the word for slot n
    // sits at words[n - 1].
    static const char* const words[] = {
#define ZYL_ACTION(slot, ident, word) word,
#include "datatypes/actions.inc"
#undef ZYL_ACTION
    };
    std::string text = library_source("actions.zyl");
    ASSERT_FALSE(text.empty());
    uint32_t last = 0;
    uint32_t lines = walk_source(text, "action!", [&](cell* line) {
        cell* arg = stack::push(&line[1]);
        const cell* inside = block::cells_of(arg->w2) + arg->w1;
        ASSERT_EQ(inside[1].type(), T_integer);
        uint32_t slot = uint32_t(integer::get(&inside[1]));
        // Slots must rise strictly but may skip numbers, since some slots have no word and no
        // line.
        EXPECT_GT(slot, last);
        last = slot;
        EXPECT_STREQ(symbol::c_name(line[0].w2), words[slot - 1]);
        cell* proto = stack::push(&none_value);
        *proto = datatype::make_value(T_action);
        EXPECT_EQ(script_error([&] { actions::make_typed(proto, arg); }), -1) << words[slot - 1];
        EXPECT_EQ(proto->type(), T_action);
        stack::pop(2);
    });
    EXPECT_EQ(lines, ACTION_SLOTS - 3); // eval-path, set-path and compare have no word
}

// }==

} // namespace
