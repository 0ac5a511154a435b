// tests/unit/context_copy_test.cpp: word tables sized for the words a context is made for.
#include <string>

#include "datatypes/context.h"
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

struct ContextCopyTest : zyl::testing::RuntimeTest {
    void SetUp() override {
        RuntimeTest::SetUp();
        random::init();
        unicode::init_case_tables();
        symbol::init_table(series::alloc_cells(symbol::TABLE_SIZE));
        context::make_global();
        words::build();
    }
    void TearDown() override {
        collector::gc.active = false;
        mm.stress_every = 0;
        context::forget_global();
        words::sym = {};
        symbol::table = {};
        RuntimeTest::TearDown();
    }
};

cell loose(const char* name, uint8_t type = T_word) {
    return word::make_value(type, 0, symbol::make(name), word::NO_INDEX);
}

uint32_t buckets(node_id ctx) { return hashtable::rec(context::table_of(ctx))->buckets; }

TEST_F(ContextCopyTest, AContextMadeForItsWordsTakesThemWithoutGrowing) {
    for (uint32_t n : {9u, 12u, 25u, 40u, 50u, 100u}) {
        node_id ctx = context::make(n, false, true, 0, context::KIND_OBJECT);
        collector::keep_node k_ctx{&ctx};
        uint32_t before = buckets(ctx);
        for (uint32_t i = 0; i < n; i++) {
            cell w = loose(("w" + std::to_string(i)).c_str());
            context::add_word(ctx, &w);
        }
        EXPECT_EQ(context::word_count(ctx), n);
        EXPECT_EQ(buckets(ctx), before) << n << " words";
        EXPECT_LE(buckets(ctx), 4 * n) << n << " words";
        cell object{T_object, ctx, 0, 0};
        node_id copy = context::clone(&object, context::KIND_OBJECT);
        EXPECT_EQ(buckets(copy), before);
        EXPECT_EQ(context::find_word(copy, symbol::make("W7"), true), 7);
    }
}

} // namespace
