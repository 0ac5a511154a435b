// tests/unit/hashtable_test.cpp: MurmurHash3, value hashes and the tables of every kind:
// sizing and growth, hash! chains and position upkeep against a linear model, map! keys,
// node-keyed tables and stamps, ptrmap, and tables across collections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/action_types.h"
#include "datatypes/header_flags.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "runtime/case.h"
#include "runtime/collector.h"
#include "runtime/extres.h"
#include "runtime/hashtable.h"
#include "runtime/hashtable_internal.h"
#include "runtime/murmur.h"
#include "runtime/unicode_text.h"
#include "runtime/values.h"
#include "runtime_fixture.h"
#include "services/random.h"

using namespace zyl;
using namespace zyl::hashtable;

namespace {

// {== Fixture and helpers

bool is_word_type(uint8_t t) {
    // True for the six word-like datatypes that the fixture gives the word compare entry, and the
    // only types that word_compare will compare against.
    return t == T_word || t == T_set_word || t == T_lit_word || t == T_get_word || t == T_refinement || t == T_issue;
}

// Stand-in compare entries for datatypes not registered yet: words by symbol (exact for
// strict and same, else canonical), blocks by reference.
int32_t word_compare(const cell* a, const cell* b, int32_t op) {
    // Any other datatype on the right gets -2 rather than 0 or 1. For the word types, 0 means
    // equal and 1 means different.
    if (!is_word_type(b->type())) return -2;
    // Op values 2 and 9 compare the raw symbol ids held in w2. Every other op first passes both
    // ids through symbol::resolve, so two spellings that resolve to one symbol compare equal.
    bool exact = op == 2 || op == 9;
    uint32_t x = exact ? a->w2 : symbol::resolve(a->w2), y = exact ? b->w2 : symbol::resolve(b->w2);
    return x == y ? 0 : 1;
}

// The op is ignored. Cells are equal only when type, w1 and w2 all match, and w3 plays no part;
// the block hashes checked further down ignore w3 in the same way.
int32_t block_compare(const cell* a, const cell* b, int32_t) {
    return b->type() == a->type() && b->w1 == a->w1 && b->w2 == a->w2 ? 0 : 1;
}

// The action table is indexed as type times ACTION_ROW plus A_compare minus one. The slot is
// filled only while it is empty, so an entry that is already registered is never replaced, and a
// later SetUp leaves the first entry in place.
void stand_in(uint8_t type, actions::compare_fn f) {
    action_fn& slot = datatype::reg.actions[type * ACTION_ROW + A_compare - 1];
    if (!slot) slot = datatype::entry(f);
}

// The runtime is set up first, then random and the case tables that text hashing reads. The
// compare entries come next, and the symbol table is built last, on a cell series allocated from
// the fresh runtime.
struct HashtableTest : zyl::testing::RuntimeTest {
    void SetUp() override {
        RuntimeTest::SetUp();
        random::init();
        unicode::init_case_tables();
        for (uint8_t t : {T_word, T_set_word, T_lit_word, T_get_word, T_refinement, T_issue}) stand_in(t, word_compare);
        stand_in(T_block, block_compare);
        // Each test gets a new symbol table, so symbol ids made in one test are never looked up in
        // another.
        symbol::init_table(series::alloc_cells(symbol::TABLE_SIZE));
    }
    void TearDown() override {
        // The symbol table value is reset before the runtime is torn down, so the next SetUp
        // starts with an empty one.
        symbol::table = {};
        RuntimeTest::TearDown();
    }
};

// A datatype! cell with the payload n in w1. Its hash is mix32(n), so small integers give distinct
// keys that are cheap to compare.
cell dt(uint32_t n) { return cell{T_datatype, n, 0, 0}; }

// A new block holding [values] as datatype! cells.
node_id block_of(const std::vector<uint32_t>& values) {
    // Capacity is at least one cell, so an empty list still allocates a block.
    node_id n = series::alloc_cells(std::max<size_t>(values.size(), 1));
    for (uint32_t v : values) series::append_unset_cell(n)[0] = dt(v);
    return n;
}

// A raw pointer to the head of n's buffer. HashModel takes it again after every reserve rather
// than keeping it across a possible expand.
cell* cells(node_id n) { return reinterpret_cast<cell*>(memory::buffer_of(n)->head); }

// A text value of [type] holding [text] at [unit] bytes a character.
cell text(std::u32string_view chars, uint32_t unit, uint8_t type = T_string) {
    // Each character is written at the tail and the tail then advances by unit bytes. Three
    // characters at unit 2 end with the tail six bytes past the head. The cell keeps index 0 in w1
    // and the node in w2.
    node_id n = series::alloc_by_encoding(chars.size(), unit);
    series_buffer* b = memory::buffer_of(n);
    for (char32_t c : chars) {
        unicode::text::put(b->tail, unit, c);
        b->tail += unit;
    }
    return cell{type, 0, n, 0};
}

// Live buckets of [t], counted from its flags.
uint32_t live_buckets(node_id t) {
    // This count is what HashModel::check compares with the record's size.
    detail::view v = detail::view_of(t);
    uint32_t n = 0;
    for (uint32_t i = 0; i < v.r->buckets; i++) n += detail::is_live(v.flags, i);
    return n;
}

// The positions held by bucket [i] of hash table [t].
std::vector<uint32_t> positions_in(node_id t, uint32_t i) {
    // A non-negative slot key is a single position. A negative key names a chain through chain_of,
    // and that chain is read as a 1-based array of integers from 1 to its length.
    detail::view v = detail::view_of(t);
    auto k = static_cast<int32_t>(v.slots[i].key);
    if (k >= 0) return {static_cast<uint32_t>(k)};
    node_id chain = detail::chain_of(v.r, k);
    std::vector<uint32_t> out;
    for (uint32_t j = 1; j <= array::length(chain); j++) out.push_back(static_cast<uint32_t>(array::pick_int(chain, j)));
    return out;
}

// The bucket that position [p] of hash table [t] is recorded in.
uint32_t bucket_of(node_id t, uint32_t p) { return detail::words_of(rec(t)->positions)[p] - 1; }

// }==
// {== MurmurHash3 and sizing

TEST(Murmur, PublishedVectors) {
    // murmur3 reads its seed from random::hash_seed, so each case sets the seed first. The saved
    // seed is restored afterwards, so later hashes in the process use the runtime's own seed.
    uint32_t saved = random::hash_seed;
    struct { uint32_t seed; const char* text; uint32_t hash; } cases[] = {
        {0, "", 0},
        {1, "", 0x514E28B7},
        {0xFFFFFFFF, "", 0x81F16F39},
        {0, "test", 0xBA6BD213},
        {0x9747B28C, "Hello, world!", 0x24884CBA},
        {0, "The quick brown fox jumps over the lazy dog", 0x2E4FF723},
        {0x9747B28C, "aaa", 0x283E0130},
    };
    for (auto& c : cases) {
        random::hash_seed = c.seed;
        EXPECT_EQ(hash::murmur3(c.text, std::strlen(c.text)), c.hash) << c.text;
    }
    random::hash_seed = saved;
    // mix32 maps zero to zero and separates neighbouring inputs.
    EXPECT_EQ(hash::mix32(0), 0u);
    EXPECT_NE(hash::mix32(1), hash::mix32(2));
}

TEST(Murmur, LoweredNamesFoldOnlyAsciiLetters) {
    // These characters are the ASCII neighbours of A-Z and a-z, and they must not be folded. The
    // loop over lengths 0 to 16 covers each tail of 0 to 3 bytes past a four-byte block.
    const char* upper = "Hello-WORLD_[Z]@";
    const char* lower = "hello-world_[z]@";
    EXPECT_EQ(hash::murmur3_lower(upper, 16), hash::murmur3(lower, 16));
    for (size_t n = 0; n <= 16; n++) EXPECT_EQ(hash::murmur3_lower(upper, n), hash::murmur3(lower, n)) << n;
    // Bytes from 0x80 up stay as they are, even those whose low seven bits spell A-Z.
    uint8_t high[32];
    for (int i = 0; i < 32; i++) high[i] = static_cast<uint8_t>(0xC0 + i);
    EXPECT_EQ(hash::murmur3_lower(high, 32), hash::murmur3(high, 32));
    const char* punct = "@[`{";
    EXPECT_EQ(hash::murmur3_lower(punct, 4), hash::murmur3(punct, 4));
}

TEST(Murmur, NextPowerOfTwo) {
    // A value that is already a power of two comes back unchanged. For example, 10389 rounds up to
    // 16384, and 0x80000000 is the top power a uint32_t holds.
    struct { uint32_t n, p; } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {10389, 16384}, {16384, 16384}, {0x80000000u, 0x80000000u}};
    for (auto& c : cases) EXPECT_EQ(hash::next_pow2(c.n), c.p) << c.n;
}

TEST_F(HashtableTest, NewTablesAreSizedAndEmpty) {
    // Buckets follow the pattern of the first row. For size 100, 100 / 0.77 is about 130, which
    // rounds up to 256. For size 10, 10 / 0.77 is about 13, which rounds up to 16.
    struct { uint32_t size, kind, buckets, limit; } cases[] = {
        {0, KIND_MAP, 8, 6},           // below 4 counts as 4: 4 / 0.77 = 5 -> 8
        {100, KIND_HASH, 256, 197},
        {4000, KIND_WORD, 16384, 12615}, // word tables of 4,000 or more start doubled
        {3999, KIND_WORD, 8192, 6307},
        {10, KIND_POINTER, 16, 12},
    };
    for (auto& c : cases) {
        node_id t = init(c.size, nullptr, c.kind, 1);
        record* r = rec(t);
        EXPECT_EQ(r->buckets, c.buckets) << c.size;
        EXPECT_EQ(r->limit, c.limit) << c.size;
        EXPECT_EQ(r->size, 0u);
        EXPECT_EQ(r->occupied, 0u);
        series_buffer* f = memory::buffer_of(r->flags);
        // The loop reads buckets / 4 flag bytes, so each byte stands for four buckets, and a new
        // table starts with all of them empty.
        for (uint32_t i = 0; i < c.buckets / 4; i++) ASSERT_EQ(f->head[i], FLAGS_ALL_EMPTY);
        cell key = dt(7);
        // Only kinds below KIND_WORD are looked up through find. Word tables use context_find_word
        // and pointer tables use get.
        if (c.kind < KIND_WORD) {
            EXPECT_EQ(find(t, &key, 0, 1, 0, false, false), nullptr);
        }
    }
    node_id t = init(4, nullptr, KIND_OWNER, 3);
    EXPECT_EQ(rec(t)->positions, 64u); // entry size: 16 x (3 + 1)
    // An owner table starts stamped one past the current relocation count. nodes_moved changes
    // that count, which is how a later look-up notices that keys may have moved.
    EXPECT_EQ(rec(t)->stamp, relocations + 1);
}

// }==
// {== Hashes of values

TEST_F(HashtableTest, TextHashesByCharactersNotByWidth) {
    // The second argument of hash_value is true for the case-sensitive hash. With false, case and
    // the stored width both drop out. With true, only the width drops out.
    cell a1 = text(U"ABC", 1), a2 = text(U"ABC", 2), l4 = text(U"abc", 4), l1 = text(U"abc", 1);
    EXPECT_EQ(hash_value(&a1, false), hash_value(&l4, false));
    EXPECT_EQ(hash_value(&a2, false), hash_value(&l4, false));
    EXPECT_EQ(hash_value(&a1, true), hash_value(&a2, true));
    EXPECT_NE(hash_value(&a1, true), hash_value(&l1, true));
    cell f = text(U"abc", 1, T_file);
    EXPECT_EQ(hash_value(&f, false), hash_value(&a1, false));
    // Non-ASCII letters fold too, and the widths agree.
    cell e1 = text(U"\u00E9t\u00E9", 1), e2 = text(U"\u00C9T\u00C9", 2);
    EXPECT_EQ(hash_value(&e1, false), hash_value(&e2, false));
    // From the index on; an index past the tail reads as the tail.
    cell tail = text(U"xxabc", 1);
    // w1 is the index. Setting it to 2 skips "xx", leaving "abc".
    tail.w1 = 2;
    EXPECT_EQ(hash_value(&tail, false), hash_value(&l1, false));
    tail.w1 = 99;
    cell empty = text(U"", 1);
    EXPECT_EQ(hash_value(&tail, false), hash_value(&empty, false));
    // An internal text key of length 3 hashes its first three characters only.
    cell key = text(U"abcdef", 2);
    // For an internal text key, w3 holds the length to hash, whatever the buffer holds past it.
    key.header = T_TEXT_KEY;
    key.w3 = 3;
    EXPECT_EQ(hash_value(&key, false), hash_value(&a1, false));
    // One-byte text hashes through a table of bytes: every byte, and every length around the
    // four-byte steps, agrees with the same characters stored four bytes wide.
    for (char32_t c = 0; c < 256; c++) {
        std::u32string one(3, c);
        cell b1 = text(one, 1), b4 = text(one, 4);
        EXPECT_EQ(hash_value(&b1, false), hash_value(&b4, false)) << uint32_t(c);
        EXPECT_EQ(hash_value(&b1, true), hash_value(&b4, true)) << uint32_t(c);
    }
    // The string has 16 characters, mixing ASCII with Latin-1 letters that fold. Prefixes of
    // length 0 to 16 give every remainder modulo 4, at every width.
    std::u32string mixed = U"Key-\u00FF\u00B5\u00DFz9AbCdEfG";
    for (size_t n = 0; n <= mixed.size(); n++) {
        cell m1 = text(mixed.substr(0, n), 1), m4 = text(mixed.substr(0, n), 4);
        EXPECT_EQ(hash_value(&m1, false), hash_value(&m4, false)) << n;
        EXPECT_EQ(hash_value(&m1, true), hash_value(&m4, true)) << n;
    }
}

TEST_F(HashtableTest, ScalarHashesFollowTheirPayload) {
    // none! and unset! hash to two fixed values whatever their payload words hold.
    cell none = {T_none, 1, 2, 3}, unset = {T_unset, 0, 0, 0};
    EXPECT_EQ(hash_value(&none, false), 0xFFFFFFFFu);
    EXPECT_EQ(hash_value(&unset, false), 0xFFFFFFFEu);
    // Integers and chars hash only w2 through int_hash, so an integer 42 and a char 42 collide,
    // and w1 and w3 are ignored.
    cell i = {T_integer, 5, 42, 9}, c = {T_char_, 0, 42, 0};
    EXPECT_EQ(hash_value(&i, false), hash::int_hash(42));
    EXPECT_EQ(hash_value(&c, false), hash::int_hash(42));
    cell d = dt(11);
    EXPECT_EQ(hash_value(&d, false), hash::mix32(11));
    // A native! hashes its w3 through mix32.
    cell n = {T_native, 1, 2, 77};
    EXPECT_EQ(hash_value(&n, false), hash::mix32(77));
    // A point3D! hashes x, y and z: its own three payload words.
    cell p3 = {T_point3d, 1, 2, 3};
    EXPECT_EQ(hash_value(&p3, false), hash::murmur3(&p3.w1, 12));
    // A point2D! ignores w3, a float! ignores w1, and a block! hashes w1 and w2 only, which agrees
    // with block_compare.
    cell p2 = {T_point2d, 1, 2, 3}, p2b = {T_point2d, 1, 2, 4};
    EXPECT_EQ(hash_value(&p2, false), hash_value(&p2b, false));
    cell fl = {T_float_, 9, 1, 2}, fl2 = {T_float_, 8, 1, 2};
    EXPECT_EQ(hash_value(&fl, false), hash_value(&fl2, false));
    cell b = {T_block, 1, 2, 3}, b2 = {T_block, 1, 2, 4}, b3 = {T_block, 2, 2, 3};
    EXPECT_EQ(hash_value(&b, false), hash_value(&b2, false));
    EXPECT_NE(hash_value(&b, false), hash_value(&b3, false));
    // Here bitset! has no hash and gives 0.
    cell unknown = {T_bitset, 1, 2, 3};
    EXPECT_EQ(hash_value(&unknown, false), 0u);
}

TEST_F(HashtableTest, MoneyTupleAndBinaryHashes) {
    cell m = {T_money, 0x01020304, 5, 6}, m_line = m, m_neg = m;
    // CELL_NEW_LINE does not change a money hash, while MONEY_NEGATIVE does, so -x and x land
    // apart.
    m_line.header |= CELL_NEW_LINE;
    m_neg.header |= MONEY_NEGATIVE;
    EXPECT_EQ(hash_value(&m, false), hash_value(&m_line, false));
    EXPECT_NE(hash_value(&m, false), hash_value(&m_neg, false));
    // The count in the header, 3 here, picks how many bytes starting at w1 are hashed.
    cell t3 = {T_tuple | (3u << TUPLE_COUNT_SHIFT), 0x00030201, 0, 0};
    cell t3b = t3;
    t3b.w2 = 0xFF; // past the count: not hashed
    EXPECT_EQ(hash_value(&t3, false), hash_value(&t3b, false));
    EXPECT_EQ(hash_value(&t3, false), hash::murmur3(&t3.w1, 3));
    // The count of 15 is larger than the 12 payload bytes, and the hash stops at 12.
    cell t15 = {T_tuple | (15u << TUPLE_COUNT_SHIFT), 1, 2, 3}; // a corrupt count stays in the cell
    EXPECT_EQ(hash_value(&t15, false), hash::murmur3(&t15.w1, 12));
    node_id bytes = series::alloc_bytes(8);
    series_buffer* bb = memory::buffer_of(bytes);
    std::memcpy(bb->head, "xyzabc", 6);
    bb->tail = bb->head + 6;
    // w1 is the byte index: 3 skips "xyz", and an index of 40, past the tail, hashes zero bytes.
    cell bin = {T_binary, 3, bytes, 0};
    EXPECT_EQ(hash_value(&bin, false), hash::murmur3("abc", 3));
    bin.w1 = 40;
    EXPECT_EQ(hash_value(&bin, false), hash::murmur3("", 0));
}

TEST_F(HashtableTest, WordsHashByTheirCanonicalSymbol) {
    // The two spellings get distinct ids, yet all six word types holding PRINT hash like the word
    // print, and PRINT's own entry cell hashes the lowercase text.
    uint32_t lower = symbol::make("print"), upper = symbol::make("PRINT");
    ASSERT_NE(lower, upper);
    cell w = {T_word, 0, lower, 0};
    for (uint8_t t : {T_word, T_set_word, T_lit_word, T_get_word, T_refinement, T_issue}) {
        cell v = {t, 7, upper, 3};
        EXPECT_EQ(hash_value(&v, false), hash_value(&w, false));
    }
    cell s = *symbol::entry_cell(upper);
    EXPECT_EQ(hash_value(&s, false), hash::murmur3("print", 5));
}

// }==
// {== hash! tables

TEST_F(HashtableTest, EqualValuesShareOneChain) {
    // The values 1, 2, 1, 3, 1 give three distinct keys. size counts live buckets, not positions,
    // so it is 3 although five cells are indexed.
    node_id data = block_of({1, 2, 1, 3, 1});
    cell b = {T_block, 0, data, 0};
    node_id t = init(5, &b, KIND_HASH, 1);
    EXPECT_EQ(rec(t)->size, 3u);
    EXPECT_EQ(live_buckets(t), 3u);
    uint32_t bucket = bucket_of(t, 0);
    EXPECT_EQ(bucket_of(t, 2), bucket);
    EXPECT_EQ(bucket_of(t, 4), bucket);
    EXPECT_EQ(positions_in(t, bucket), (std::vector<uint32_t>{0, 2, 4}));
    // Removing positions 0 and 4 shortens the chain to position 2. The bucket stays live and size
    // is unchanged until its last position goes.
    remove_entry(t, cells(data) + 0);
    remove_entry(t, cells(data) + 4);
    EXPECT_TRUE(detail::is_live(detail::bytes_of(rec(t)->flags), bucket));
    EXPECT_EQ(rec(t)->size, 3u);
    cell one = dt(1);
    EXPECT_EQ(find(t, &one, 0, 1, 0, false, false), cells(data) + 2);
    // With the last position gone, the bucket is marked deleted rather than empty, and size drops
    // to 2.
    remove_entry(t, cells(data) + 2);
    EXPECT_TRUE(detail::is_deleted(detail::bytes_of(rec(t)->flags), bucket));
    EXPECT_EQ(rec(t)->size, 2u);
    EXPECT_EQ(find(t, &one, 0, 1, 0, false, false), nullptr);
    cell two = dt(2);
    EXPECT_EQ(find(t, &two, 0, 1, 0, false, false), cells(data) + 1);
}

TEST_F(HashtableTest, LogicValuesChainToo) {
    node_id data = series::alloc_cells(4);
    // Three equal logic values share one bucket, whose chain holds all three positions.
    for (int i = 0; i < 3; i++) series::append_unset_cell(data)[0] = true_value;
    cell b = {T_block, 0, data, 0};
    node_id t = init(3, &b, KIND_HASH, 1);
    EXPECT_EQ(live_buckets(t), 1u);
    EXPECT_EQ(positions_in(t, bucket_of(t, 1)).size(), 3u);
    cell f = false_value;
    EXPECT_EQ(find(t, &f, 0, 1, 0, false, false), nullptr);
}

TEST_F(HashtableTest, FindDirectionsAndRecords) {
    //                           0  1  2  3  4  5  6  7
    node_id data = block_of({5, 1, 5, 2, 5, 3, 5, 4});
    cell b = {T_block, 0, data, 0};
    node_id t = init(8, &b, KIND_HASH, 1);
    cell five = dt(5);
    // The lambda turns find's result into a cell index, or -1 when nothing is found. The arguments
    // are start, skip, last and reverse, with op 0.
    auto at = [&](int32_t start, int32_t skip, bool last, bool reverse) -> int {
        cell* c = find(t, &five, start, skip, 0, last, reverse);
        return c ? static_cast<int>(c - cells(data)) : -1;
    };
    // Forward, the first p at or past start with (p - start) divisible by skip is returned. With
    // last, the greatest such p is returned. With reverse, p runs below start and (start - p - 1)
    // must be divisible by skip.
    EXPECT_EQ(at(0, 1, false, false), 0);
    EXPECT_EQ(at(1, 1, false, false), 2);
    EXPECT_EQ(at(1, 2, false, false), -1); // positions 1, 3, 5, 7 hold no 5
    EXPECT_EQ(at(0, 4, false, false), 0);
    EXPECT_EQ(at(0, 1, true, false), 6);
    // last from 7 only looks at position 7, which holds 4.
    EXPECT_EQ(at(7, 1, true, false), -1);
    // Reverse from 5 takes the nearest 5 below it, at position 4.
    EXPECT_EQ(at(5, 1, false, true), 4);
    EXPECT_EQ(at(0, 1, false, true), -1);
    EXPECT_EQ(at(7, 2, false, true), 6); // (7 - 6 - 1) is a whole record back
    EXPECT_EQ(at(7, 3, false, true), 6);
    EXPECT_EQ(at(8, 3, false, true), 4); // records of 3 back from 8 start at 7, 4, 1
}

TEST_F(HashtableTest, GrowthRebuildsAHashTable) {
    // The table starts with its own empty data series, which the loop fills one cell at a time
    // before each put.
    node_id t = init(4, nullptr, KIND_HASH, 1); // 8 buckets, limit 6
    node_id data = rec(t)->data;
    ASSERT_EQ(rec(t)->buckets, 8u);
    int32_t status = -1;
    // The first six puts fit within the limit of 6 and report status 0, with occupied rising by
    // one each time.
    for (uint32_t v = 0; v < 6; v++) {
        series::append_unset_cell(data)[0] = dt(v);
        put(t, cells(data) + v, &status);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(rec(t)->occupied, 6u);
    // The seventh put would pass the limit. The table doubles to 16 buckets and rebuilds over all
    // seven cells, so the caller must not put the new cell again.
    series::append_unset_cell(data)[0] = dt(6);
    put(t, cells(data) + 6, &status);
    EXPECT_EQ(status, PUT_REBUILT); // the rebuild indexed the new cell too
    EXPECT_EQ(rec(t)->buckets, 16u);
    EXPECT_EQ(rec(t)->size, 7u);
    for (uint32_t v = 0; v < 7; v++) {
        cell k = dt(v);
        EXPECT_EQ(find(t, &k, 0, 1, 0, false, false), cells(data) + v);
    }
}

TEST_F(HashtableTest, ReindexOfTooManyPositionsChangesNothing) {
    // Values repeat every 1000, so the table holds chains. The series is one position longer than
    // reindex_range will shift.
    std::vector<uint32_t> values(REINDEX_MAX + 1);
    for (uint32_t i = 0; i < values.size(); i++) values[i] = i % 1000;
    node_id data = block_of(values);
    cell b = {T_block, 0, data, 0};
    node_id t = init(static_cast<uint32_t>(values.size()), &b, KIND_HASH, 1);
    // The record and copies of the keys and positions series are snapshots, so any change made
    // before the refusal would show up.
    record before = *rec(t);
    node_id keys = series::copy_buffer(rec(t)->keys), positions = series::copy_buffer(rec(t)->positions);
    // Asked to shift REINDEX_MAX + 1 positions, reindex_range returns 1 and leaves every field and
    // series as it was. The caller is expected to rebuild, as HashModel does through
    // clear_and_size.
    EXPECT_EQ(reindex_range(t, 1, 0, REINDEX_MAX + 1, true), 1);
    EXPECT_EQ(std::memcmp(&before, rec(t), sizeof before), 0);
    auto same = [](node_id a, node_id b) {
        series_buffer *x = memory::buffer_of(a), *y = memory::buffer_of(b);
        return x->used_bytes() == y->used_bytes() && std::memcmp(x->head, y->head, x->used_bytes()) == 0;
    };
    EXPECT_TRUE(same(keys, rec(t)->keys));
    EXPECT_TRUE(same(positions, rec(t)->positions));
    // At exactly REINDEX_MAX it does the work and returns 0.
    EXPECT_EQ(reindex_range(t, 1, 0, REINDEX_MAX, true), 0);
}

// The hash! table of a block kept in step with a plain vector, checked by linear search.
struct HashModel {
    // data is the block indexed by t. model holds each cell's w1 in the same order, so model[p]
    // must always equal at(p)->w1.
    node_id data;
    node_id t;
    std::vector<uint32_t> model;

    uint32_t n() const { return static_cast<uint32_t>(model.size()); }
    cell* at(uint32_t p) const { return cells(data) + p; }

    // The buffer grows only when count cells no longer fit between head and end. Any pointer taken
    // from at() before this call must be taken again.
    void reserve(uint32_t count) {
        series_buffer* b = memory::buffer_of(data);
        if (uint64_t(count) * sizeof(cell) > uint64_t(b->end() - b->head)) series::expand(data, uint64_t(count) * 32);
    }

    // The data is shifted and filled, and the tail advanced, before any table call, so the
    // positions that reindex_range shifts by k already point at the moved cells.
    void insert(uint32_t p, const std::vector<uint32_t>& values) {
        uint32_t k = static_cast<uint32_t>(values.size()), len = n();
        reserve(len + k);
        cell* c = at(0);
        std::memmove(c + p + k, c + p, size_t(len - p) * sizeof(cell));
        for (uint32_t i = 0; i < k; i++) c[p + i] = dt(values[i]);
        memory::buffer_of(data)->tail += size_t(k) * sizeof(cell);
        model.insert(model.begin() + p, values.begin(), values.end());
        // If reindex_range refuses, the whole table is rebuilt over len + k cells, which also
        // covers the new ones.
        if (reindex_range(t, static_cast<int32_t>(k), p, len - p, true)) return clear_and_size(t, len + k);
        for (uint32_t i = 0; i < k; i++) {
            int32_t status;
            put(t, at(p + i), &status);
            // A rebuild during one of these puts indexes every cell, including the new ones not
            // yet put, so putting them again would list them twice.
            if (status == PUT_REBUILT) break;
        }
    }

    // This only removes cells from the data and the model; it does not touch the table.
    void cut(uint32_t p, uint32_t k) {
        cell* c = at(0);
        std::memmove(c + p, c + p + k, size_t(n() - p - k) * sizeof(cell));
        memory::buffer_of(data)->tail -= size_t(k) * sizeof(cell);
        model.erase(model.begin() + p, model.begin() + p + k);
    }

    void remove(uint32_t p, uint32_t k, bool by_range) {
        uint32_t after = n() - p - k;
        // By range, the entries of [p, p + k) are dropped while their cells still hold the old
        // values. After the cut, the positions that followed are shifted down by k.
        if (by_range) {
            remove_range(t, p, k);
            cut(p, k);
            if (reindex_range(t, -static_cast<int32_t>(k), p + k, after, false)) clear_and_size(t, n());
        } else {
            // The other path calls reindex_range before the cut, with its last argument true. A
            // request to rebuild is then acted on after the cut, sized by the new n().
            bool rebuild = reindex_range(t, -static_cast<int32_t>(k), p + k, after, true);
            cut(p, k);
            if (rebuild) clear_and_size(t, n());
        }
    }

    void move(uint32_t from, uint32_t count, uint32_t to) {
        cell* c = at(0);
        // A target past the block rotates it forward, and a target before it rotates it back. The
        // data and the model rotate the same way, and move_range then brings the recorded
        // positions into line with the moved cells.
        if (to > from + count) {
            std::rotate(c + from, c + from + count, c + to);
            std::rotate(model.begin() + from, model.begin() + from + count, model.begin() + to);
        } else if (to < from) {
            std::rotate(c + to, c + from, c + from + count);
            std::rotate(model.begin() + to, model.begin() + from, model.begin() + from + count);
        }
        move_range(t, to, from, count);
    }

    void poke(uint32_t p, uint32_t v) {
        // The entry is removed while the cell still holds its old value, so the removal looks in
        // the old value's bucket. Overwriting the cell first would send it to the new value's
        // bucket.
        remove_entry(t, at(p));
        *at(p) = dt(v);
        model[p] = v;
        put(t, at(p), nullptr);
    }

    // This is a linear reference for find. Forward takes the smallest p at or past start with (p -
    // start) divisible by skip. last and reverse measure d as start - p - 1. For example, with
    // last, start 0 and skip 2, position 5 (d = -6) qualifies and 6 (d = -7) does not. The double
    // modulo keeps the remainder of a negative d non-negative.
    int64_t expect(uint32_t v, int32_t start, int32_t skip, bool last, bool reverse) const {
        bool backward = last || reverse;
        int64_t best = -1;
        for (int64_t p = 0; p < n(); p++) {
            if (model[p] != v || (reverse ? p >= start : p < start)) continue;
            int64_t d = backward ? start - p - 1 : p - start;
            if (((d % skip) + skip) % skip) continue;
            if (best < 0 || (backward ? p > best : p < best)) best = p;
        }
        return best;
    }

    int64_t found(uint32_t v, int32_t start, int32_t skip, bool last, bool reverse) const {
        cell key = dt(v);
        cell* c = find(t, &key, start, skip, 0, last, reverse);
        // The pointer difference gives a cell index, or -1 when nothing is found, which matches
        // expect's answer for a missing value.
        return c ? c - at(0) : -1;
    }

    // Every position sits in exactly one live bucket, which lists it; counts agree.
    void check() const {
        detail::view v = detail::view_of(t);
        uint32_t live = 0, listed = 0;
        for (uint32_t i = 0; i < v.r->buckets; i++) {
            if (!detail::is_live(v.flags, i)) continue;
            live++;
            for (uint32_t p : positions_in(t, i)) {
                listed++;
                ASSERT_LT(p, n());
                ASSERT_EQ(bucket_of(t, p), i) << "position " << p;
                ASSERT_EQ(at(p)->w1, model[p]);
            }
        }
        ASSERT_EQ(live, v.r->size);
        ASSERT_EQ(listed, n());
        ASSERT_LT(v.r->occupied, v.r->buckets);
        ASSERT_GE(v.r->occupied, v.r->size);
    }
};

// Runs [ops] random operations over values below [domain] on [m], checking every find.
void run_model(HashModel& m, std::mt19937& rng, int ops, uint32_t domain) {
    // pick(0) gives 0 rather than dividing by zero.
    auto pick = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
    for (int op = 0; op < ops; op++) {
        uint32_t n = m.n(), choice = pick(100);
        // Roughly 35% of operations insert, 30% remove, 15% move and 20% poke. Below four cells
        // the model always inserts, so the other branches always have cells to work on. Inserts
        // shrink to 1 or 2 values once the block passes 300 cells.
        if (choice < 35 || n < 4) {
            std::vector<uint32_t> values(1 + pick(n > 300 ? 2 : 6));
            for (auto& v : values) v = pick(domain);
            m.insert(pick(n + 1), values);
        } else if (choice < 65 && n > 0) {
            // k is at most 4 and never runs past the end; pick(2) picks between range removal and
            // the other path.
            uint32_t p = pick(n), k = 1 + pick(std::min<uint32_t>(n - p, 4));
            m.remove(p, k, pick(2));
        } else if (choice < 80) {
            uint32_t from = pick(n), count = 1 + pick(std::min<uint32_t>(n - from, 5)), to = pick(n + 1);
            // Targets inside [from, from + count] would leave the data unchanged, so they are
            // skipped.
            if (to >= from && to <= from + count) continue;
            m.move(from, count, to);
        } else {
            m.poke(pick(n), pick(domain));
        }
        for (int f = 0; f < 3; f++) {
            // The first find of each round looks for a value that is present. The other two may
            // look for absent values, with start up to n + 1, past the end.
            uint32_t v = f == 0 && m.n() ? m.model[pick(m.n())] : pick(domain);
            auto start = static_cast<int32_t>(pick(m.n() + 2));
            auto skip = static_cast<int32_t>(1 + pick(3));
            bool last = pick(3) == 1, reverse = !last && pick(2);
            ASSERT_EQ(m.found(v, start, skip, last, reverse), m.expect(v, start, skip, last, reverse))
                << "op " << op << " value " << v << " start " << start << " skip " << skip << " last " << last
                << " reverse " << reverse;
        }
        // A full check every 50 operations and at the end catches drift in the buckets that find
        // alone would not show.
        if (op % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(m.check()) << "op " << op;
        }
    }
    ASSERT_NO_FATAL_FAILURE(m.check());
}

HashModel new_model(uint32_t size) {
    HashModel m;
    // The table gets its own empty data series, which HashModel then fills and edits.
    m.t = init(size, nullptr, KIND_HASH, 1);
    m.data = rec(m.t)->data;
    return m;
}

TEST_F(HashtableTest, RandomOperationsMatchALinearSearch) {
    std::mt19937 rng(20260101);
    // Domain 6 gives long chains, 60 gives short ones, and 5000 gives mostly single positions. The
    // fixed seed makes any failure reproducible.
    for (uint32_t domain : {6u, 60u, 5000u}) {
        HashModel m = new_model(8);
        ASSERT_NO_FATAL_FAILURE(run_model(m, rng, 6000, domain)) << "domain " << domain;
    }
}

TEST_F(HashtableTest, ACopyKeepsItsOwnChains) {
    std::mt19937 rng(7);
    HashModel m = new_model(8);
    ASSERT_NO_FATAL_FAILURE(run_model(m, rng, 500, 5));
    // The copy takes the model vector by value, gets its own data buffer, and gets a table built
    // over that buffer by copy.
    HashModel c = m;
    c.data = series::copy_buffer(m.data);
    c.t = copy(m.t, c.data);
    ASSERT_NO_FATAL_FAILURE(c.check());
    ASSERT_NO_FATAL_FAILURE(run_model(c, rng, 1500, 5));
    ASSERT_NO_FATAL_FAILURE(m.check()); // the original saw none of it
    for (uint32_t v = 0; v < 5; v++) EXPECT_EQ(m.found(v, 0, 1, false, false), m.expect(v, 0, 1, false, false));
}

TEST_F(HashtableTest, ClearingEmptiesEverything) {
    HashModel m = new_model(8);
    std::mt19937 rng(3);
    ASSERT_NO_FATAL_FAILURE(run_model(m, rng, 200, 4));
    // A count past the end is accepted and drops every entry, with the chains array emptied too.
    // The cut then empties data and model to match.
    remove_range(m.t, 0, m.n() + 10); // all of it, and more
    m.cut(0, m.n());
    EXPECT_EQ(rec(m.t)->size, 0u);
    EXPECT_EQ(live_buckets(m.t), 0u);
    EXPECT_EQ(array::length(rec(m.t)->chains), 0u);
    // A cleared table must take new operations as if it were new.
    ASSERT_NO_FATAL_FAILURE(run_model(m, rng, 200, 4));
    // clear empties the data series as well as the index.
    clear(m.t);
    m.model.clear();
    EXPECT_EQ(detail::cell_count(m.data), 0u);
}

// }==
// {== map! tables

struct MapTest : HashtableTest {
    // A word-like cell of the given type whose w2 is the symbol for name.
    cell key(uint8_t type, const char* name) { return cell{type, 0, symbol::make(name), 0}; }
    node_id map_of(std::initializer_list<cell> pairs) {
        node_id data = series::alloc_cells(pairs.size() + 1);
        for (const cell& c : pairs) series::append_unset_cell(data)[0] = c;
        cell b = {T_block, 0, data, 0};
        // Pairs alternate key then value, so the table is sized for half as many keys as cells.
        return init(static_cast<uint32_t>(pairs.size() / 2), &b, KIND_MAP, 1);
    }
};

TEST_F(MapTest, FourSpellingsFindOneKey) {
    node_id t = map_of({key(T_set_word, "a"), dt(1), key(T_set_word, "b"), dt(2)});
    cell* pairs = cells(rec(t)->data);
    for (uint8_t type : {T_word, T_set_word, T_lit_word, T_get_word}) {
        cell k = key(type, "a");
        // Keys stored as set-words are found through word, set-word, lit-word and get-word
        // spellings.
        EXPECT_EQ(find(t, &k, 0, 1, 0, false, false), pairs) << int(type);
        EXPECT_EQ(k.type(), type); // the caller's key is left as it was
        cell kb = key(type, "b");
        EXPECT_EQ(find(t, &kb, 0, 1, 0, false, false), pairs + 2);
    }
    cell upper = key(T_word, "A");
    EXPECT_EQ(find(t, &upper, 0, 1, 0, false, false), pairs);
    // Op 0 finds the key spelled A through its canonical symbol; op 2 compares raw ids and misses
    // it.
    EXPECT_EQ(find(t, &upper, 0, 1, 2, false, false), nullptr); // strict: another spelling
    cell other = key(T_word, "c");
    EXPECT_EQ(find(t, &other, 0, 1, 0, false, false), nullptr);
    cell refinement = key(T_refinement, "a"); // not a word spelling: another datatype
    EXPECT_EQ(find(t, &refinement, 0, 1, 0, false, false), nullptr);
}

TEST_F(MapTest, LaterDuplicatesGiveTheirValue) {
    // The later duplicate of a overwrites the first pair's value and its own pair is dropped,
    // leaving four cells in the order a, b.
    node_id t = map_of({key(T_set_word, "a"), dt(1), key(T_set_word, "b"), dt(2), key(T_set_word, "a"), dt(3)});
    EXPECT_EQ(rec(t)->size, 2u);
    EXPECT_EQ(detail::cell_count(rec(t)->data), 4u);
    cell* pairs = cells(rec(t)->data);
    EXPECT_EQ(pairs[1].w1, 3u);
    EXPECT_EQ(pairs[3].w1, 2u);
}

TEST_F(MapTest, RemovedPairsLeaveTheView) {
    node_id t = map_of({key(T_set_word, "a"), dt(1), key(T_set_word, "b"), dt(2)});
    cell* pairs = cells(rec(t)->data);
    // Removing the pair clears its value cell's header to 0 and lowers size. A second removal of
    // the same pair changes nothing.
    remove_entry(t, pairs);
    EXPECT_EQ(pairs[1].header, 0u);
    EXPECT_EQ(rec(t)->size, 1u);
    remove_entry(t, pairs); // already out: nothing more
    EXPECT_EQ(rec(t)->size, 1u);
    cell a = key(T_word, "a");
    EXPECT_EQ(find(t, &a, 0, 1, 0, false, false), pairs); // the key stays indexed
}

TEST_F(MapTest, GetNextVisitsEveryCaseVariant) {
    node_id t = map_of({key(T_set_word, "foo"), dt(1), key(T_set_word, "FOO"), dt(2), key(T_set_word, "bar"), dt(3),
                        key(T_set_word, "Foo"), dt(4)});
    // Map keys are indexed strictly, so foo, FOO and Foo take three buckets.
    EXPECT_EQ(rec(t)->size, 4u); // strict comparison tells the spellings apart
    cell k = key(T_word, "fOO");
    // bucket = -1 and step = 0 start the walk. get_next advances both and returns each stored key
    // that matches fOO without regard to case. The order is not fixed, so the values are sorted
    // before the comparison.
    int32_t bucket = -1, step = 0;
    std::vector<uint32_t> values;
    while (cell* c = get_next(t, &k, bucket, step)) values.push_back(c[1].w1);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 4}));
}

// Equality look-ups pass over buckets whose stored hash differs; not-equal tests every live
// bucket on the key's probe path and answers the first stored key that differs.
TEST_F(MapTest, NotEqualLooksAtEveryBucket) {
    node_id t = map_of({cell{T_integer, 0, 1, 0}, dt(1), cell{T_integer, 0, 2, 0}, dt(2)});
    cell* pairs = cells(rec(t)->data);
    cell one = {T_integer, 0, 1, 0}, three = {T_integer, 0, 3, 0};
    EXPECT_EQ(find(t, &one, 0, 1, 0, false, false), pairs);
    EXPECT_EQ(find(t, &three, 0, 1, 0, false, false), nullptr);
    // The probe path of 3 ends at an empty bucket; whatever it passes that is not 3 answers.
    detail::view v = detail::view_of(t);
    // The walk starts at the key's hash masked to the table and follows next_bucket, just as a
    // look-up does.
    uint32_t i = hash::int_hash(3) & v.mask, step = 0;
    cell* expected = nullptr;
    while (!detail::is_empty(v.flags, i) && !expected) {
        if (detail::is_live(v.flags, i)) expected = v.cells + v.slots[i].key;
        i = next_bucket(i, hash::int_hash(3), step, v.mask);
    }
    // With op 1, find answers the first live bucket on the path, or null when the path meets an
    // empty bucket first.
    EXPECT_EQ(find(t, &three, 0, 1, 1, false, false), expected);
    cell* other = find(t, &one, 0, 1, 1, false, false);
    // Whether 2's bucket lies on the probe path of 1 depends on the hashes, so either answer is
    // allowed.
    EXPECT_TRUE(other == nullptr || other == pairs + 2);
}

// A probe passes through every bucket once before probe_done: the look-ups rely on it to
// meet an empty bucket, and get_next to see each key of a hash once.
TEST(ProbeSequence, VisitsEveryBucketOnce) {
    // For masks from 4 up to 65536 buckets and hashes across the range, probe_done must not be
    // reached before every bucket has been seen exactly once.
    for (uint32_t mask : {3u, 15u, 1023u, 65535u}) {
        for (uint32_t hash : {0u, 1u, 7u, 1024u, 0x80000000u, 0xFFFFFFFFu, 0x9E3779B9u}) {
            std::vector<uint8_t> seen(mask + 1, 0);
            uint32_t i = hash & mask, step = 0, visits = 0;
            for (; !probe_done(step, mask); i = next_bucket(i, hash, step, mask)) {
                ASSERT_EQ(seen[i]++, 0) << "mask " << mask << " hash " << hash << " step " << step;
                visits++;
            }
            EXPECT_EQ(visits, mask + 1);
        }
    }
}

TEST_F(MapTest, GrowthDoublesInPlace) {
    // Ten keys need 16 buckets with a limit of 12, so twelve pairs fit before growing.
    node_id t = init(10, nullptr, KIND_MAP, 1);
    node_id data = rec(t)->data;
    ASSERT_EQ(rec(t)->buckets, 16u);
    ASSERT_EQ(rec(t)->limit, 12u);
    auto add = [&](int32_t n) {
        uint32_t pos = detail::cell_count(data);
        series::append_unset_cell(data)[0] = cell{T_integer, 0, static_cast<uint32_t>(n), 0};
        series::append_unset_cell(data)[0] = dt(static_cast<uint32_t>(n));
        // put_key takes the key cell of the pair just appended; the value sits right after it.
        put_key(t, cells(data) + pos);
    };
    for (int32_t n = 0; n < 12; n++) add(n);
    EXPECT_EQ(rec(t)->buckets, 16u);
    // The thirteenth key doubles the table to 32 buckets. Occupied equals the number of keys
    // because nothing was deleted.
    add(12);
    EXPECT_EQ(rec(t)->buckets, 32u);
    EXPECT_EQ(rec(t)->limit, 25u); // trunc(32 x 0.77 + 0.5)
    EXPECT_EQ(rec(t)->occupied, 13u);
    for (int32_t n = 13; n < 200; n++) add(n);
    for (int32_t n = 0; n < 200; n++) {
        cell k = {T_integer, 0, static_cast<uint32_t>(n), 0};
        cell* found = find(t, &k, 0, 1, 0, false, false);
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(found[1].w1, static_cast<uint32_t>(n));
    }
}

// Keys of one hash (the 256 spellings of a word) put between integer keys through several
// growths: the kick-outs of a resize keep every spelling reachable on its probe path.
TEST_F(MapTest, GrowthKeepsKeysOfOneHashReachable) {
    node_id t = init(4, nullptr, KIND_MAP, 1);
    node_id data = rec(t)->data;
    // Bit b of n uppercases letter b, so 5 gives "AbCdefgh" and 0 to 255 give every case mix of
    // the eight letters.
    auto spelling = [](uint32_t n) {
        std::string s = "abcdefgh";
        for (int b = 0; b < 8; b++)
            if (n >> b & 1) s[b] = static_cast<char>(s[b] - 32);
        return s;
    };
    auto add = [&](const cell& k, uint32_t v) {
        uint32_t pos = detail::cell_count(data);
        series::append_unset_cell(data)[0] = k;
        series::append_unset_cell(data)[0] = dt(v);
        put_key(t, cells(data) + pos);
    };
    // Word keys and integer keys alternate, so each growth moves keys of both kinds.
    for (uint32_t n = 0; n < 256; n++) {
        add(key(T_set_word, spelling(n).c_str()), n);
        add(cell{T_integer, 0, 1000 + n, 0}, 1000 + n);
    }
    // After 512 keys and several doublings, occupied equals size: growth leaves no deleted
    // buckets.
    ASSERT_GE(rec(t)->buckets, 1024u);
    EXPECT_EQ(rec(t)->size, 512u);
    EXPECT_EQ(rec(t)->occupied, 512u);
    for (uint32_t n = 0; n < 256; n++) {
        cell k = key(T_word, spelling(n).c_str());
        // Op 2 tells the spellings apart, so each one must lead to its own value.
        cell* found = find(t, &k, 0, 1, 2, false, false);
        ASSERT_NE(found, nullptr) << spelling(n);
        EXPECT_EQ(found[1].w1, n);
        cell i = {T_integer, 0, 1000 + n, 0};
        found = find(t, &i, 0, 1, 0, false, false);
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(found[1].w1, 1000 + n);
    }
    cell any = key(T_word, "abcdefgh");
    int32_t bucket = -1, step = 0;
    uint32_t visited = 0;
    while (get_next(t, &any, bucket, step)) visited++;
    EXPECT_EQ(visited, 256u);
}

// }==
// {== Context word tables

TEST_F(HashtableTest, ContextWordsFindByAliasOrExactly) {
    // context_find_word takes a symbol, a flag and a context node. With the flag true, any
    // spelling that resolves alike is matched; with false, only the exact symbol. When nothing
    // matches and the context is non-zero, a word is added, its index is written through the
    // pointer, and -1 is returned.
    node_id t = init(4, nullptr, KIND_WORD, SUB_CONTEXT);
    node_id ctx = series::alloc_cells(2);
    uint32_t print = symbol::make("print"), upper = symbol::make("PRINT");
    int32_t index = -7;
    EXPECT_EQ(context_find_word(t, print, true, ctx, &index), -1); // added
    EXPECT_EQ(index, 0);
    cell* w = cells(rec(t)->data);
    EXPECT_EQ(w->header, uint32_t(T_word));
    // The new word cell records the context in w1, the symbol in w2 and 0 in w3.
    EXPECT_EQ(w->w1, ctx);
    EXPECT_EQ(w->w2, print);
    EXPECT_EQ(w->w3, 0u);
    EXPECT_EQ(context_find_word(t, upper, true, 0, nullptr), 0);
    // With a zero context, a miss returns -1 and adds nothing.
    EXPECT_EQ(context_find_word(t, upper, false, 0, nullptr), -1);
    EXPECT_EQ(context_find_word(t, upper, false, ctx, &index), -1); // the exact spelling is added
    EXPECT_EQ(index, 1);
    EXPECT_EQ(context_find_word(t, upper, false, 0, nullptr), 1);
    // Once print and PRINT both exist, the alias look-up still returns the earlier one, at index
    // 0.
    EXPECT_EQ(context_find_word(t, upper, true, 0, nullptr), 0); // the first variant comes first
    for (int i = 0; i < 500; i++) {
        // The words w0 to w499 take indices 2 to 501, after print and PRINT.
        uint32_t s = symbol::make(("w" + std::to_string(i)).c_str());
        context_find_word(t, s, true, ctx, &index);
        EXPECT_EQ(index, i + 2);
    }
    for (int i = 0; i < 500; i++) {
        uint32_t s = symbol::make(("W" + std::to_string(i)).c_str());
        EXPECT_EQ(context_find_word(t, s, true, 0, nullptr), i + 2);
    }
    node_id c = copy_words(t);
    // w42 is at index 42 + 2. The copy has its own data series.
    EXPECT_EQ(context_find_word(c, symbol::make("w42"), false, 0, nullptr), 44);
    EXPECT_NE(rec(c)->data, rec(t)->data);
}

// A context's table grows by doubling: every copy of the context carries its buckets.
TEST_F(HashtableTest, ContextWordsGrowToWhatTheyHold) {
    node_id t = init(4, nullptr, KIND_WORD, SUB_CONTEXT);
    node_id ctx = series::alloc_cells(2);
    std::vector<uint32_t> symbols;
    for (int i = 0; i < 200; i++) {
        symbols.push_back(symbol::make(("grow" + std::to_string(i)).c_str()));
        int32_t index = -1;
        // occupied never passes limit after an add, so the table grows before it would.
        EXPECT_EQ(context_find_word(t, symbols.back(), true, ctx, &index), -1);
        EXPECT_EQ(index, i);
        EXPECT_LE(rec(t)->occupied, rec(t)->limit);
    }
    // Limit 197 at 256 buckets, from the sizing test, is passed by the 198th word.
    EXPECT_EQ(rec(t)->buckets, 512u); // 200 words pass the 197 that 256 buckets take
    for (int i = 0; i < 200; i++) EXPECT_EQ(context_find_word(t, symbols[i], false, 0, nullptr), i);
    node_id c = copy_words(t);
    EXPECT_EQ(rec(c)->buckets, 512u);
    EXPECT_EQ(context_find_word(c, symbols[150], true, 0, nullptr), 150);
}

// A copy shares the flags and keys until one of the two adds a word, and each then sees only
// its own words, also after growing.
TEST_F(HashtableTest, ContextWordCopiesShareTheirIndexUntilAWordIsAdded) {
    node_id t = init(4, nullptr, KIND_WORD, SUB_CONTEXT);
    node_id ctx = series::alloc_cells(2);
    auto sym = [](const std::string& name) { return symbol::make(name.c_str()); };
    for (int i = 0; i < 20; i++) context_find_word(t, sym("base" + std::to_string(i)), true, ctx, nullptr);
    node_id a = copy_words(t), b = copy_words(t);
    // Fresh copies point at the same keys and flags series as t.
    EXPECT_EQ(rec(a)->keys, rec(t)->keys);
    EXPECT_EQ(rec(b)->flags, rec(t)->flags);
    int32_t index = -1;
    // A look-up that finds its word leaves the shared series shared.
    EXPECT_EQ(context_find_word(a, sym("base7"), true, ctx, &index), 7); // found: nothing copied
    EXPECT_EQ(rec(a)->keys, rec(t)->keys);
    // a's first addition gives it its own keys. Forty words also push it past its limit, so it
    // grows too, and its indices run on from 20.
    for (int i = 0; i < 40; i++) { // past the limit: the table grows too
        EXPECT_EQ(context_find_word(a, sym("only-a" + std::to_string(i)), true, ctx, &index), -1);
        EXPECT_EQ(index, 20 + i);
    }
    EXPECT_NE(rec(a)->keys, rec(t)->keys);
    // t's own addition starts at index 20, just like a's first, since t never saw a's words.
    EXPECT_EQ(context_find_word(t, sym("extra"), true, ctx, &index), -1);
    EXPECT_EQ(index, 20);
    for (node_id n : {t, a, b})
        for (int i = 0; i < 20; i++) EXPECT_EQ(context_find_word(n, sym("base" + std::to_string(i)), true, 0, nullptr), i);
    EXPECT_EQ(context_find_word(a, sym("only-a39"), true, 0, nullptr), 59);
    EXPECT_EQ(context_find_word(t, sym("only-a0"), true, 0, nullptr), -1);
    EXPECT_EQ(context_find_word(b, sym("only-a0"), true, 0, nullptr), -1);
    EXPECT_EQ(context_find_word(b, sym("extra"), true, 0, nullptr), -1);
    EXPECT_EQ(context_find_word(a, sym("extra"), true, 0, nullptr), -1);
    EXPECT_EQ(rec(b)->size, 20u);
    // b had only the 20 shared words and now adds extra at its own index 20. Neither t nor a is
    // affected.
    EXPECT_EQ(context_find_word(b, sym("extra"), true, ctx, &index), -1);
    EXPECT_EQ(index, 20);
    EXPECT_EQ(context_find_word(t, sym("extra"), true, 0, nullptr), 20);
}

// }==
// {== Node-keyed tables

TEST_F(HashtableTest, PointerEntriesAddFindAndRemove) {
    // Each entry holds a key cell and, after it, two value cells.
    node_id t = init(4, nullptr, KIND_POINTER, 2);
    std::vector<node_id> keys;
    for (int i = 0; i < 100; i++) keys.push_back(series::alloc_bytes(16));
    for (size_t i = 0; i < keys.size(); i++) {
        // put_pointer returns the first value cell. The key cell before it is unset and holds the
        // node in w1.
        cell* v = put_pointer(t, keys[i]);
        EXPECT_EQ(v[-1].header, uint32_t(T_unset));
        EXPECT_EQ(v[-1].w1, keys[i]);
        EXPECT_EQ(v[0].header, uint32_t(T_unset));
        v[0] = dt(static_cast<uint32_t>(i));
        v[1] = dt(static_cast<uint32_t>(i + 1000));
    }
    for (size_t i = 0; i < keys.size(); i++) {
        cell* v = get(t, keys[i]);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[0].w1, i);
        EXPECT_EQ(v[1].w1, i + 1000);
        // Putting a key that is already there returns its entry and adds nothing.
        EXPECT_EQ(put_pointer(t, keys[i]), v); // found, not added again
    }
    EXPECT_EQ(rec(t)->size, 100u);
    for (size_t i = 0; i < keys.size(); i += 2) {
        // The removed entry is still returned, with its key cell's header cleared to 0. Removing
        // the same key again returns null.
        cell* v = remove_pointer(t, keys[i]);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[-1].header, 0u);
    }
    EXPECT_EQ(remove_pointer(t, keys[0]), nullptr);
    for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(get(t, keys[i]) != nullptr, i % 2 == 1);
}

TEST_F(HashtableTest, APointerTableAtItsLimitPurgesInPlace) {
    node_id t = init(4, nullptr, KIND_POINTER, 1); // 8 buckets, limit 6
    ASSERT_EQ(rec(t)->buckets, 8u);
    std::vector<node_id> keys;
    for (int i = 0; i < 7; i++) keys.push_back(series::alloc_bytes(16));
    // Six puts reach the limit of 6. The five removals leave their buckets deleted, so occupied
    // stays at 6 while size falls to 1.
    for (int i = 0; i < 6; i++) put_pointer(t, keys[i]);
    for (int i = 0; i < 5; i++) remove_pointer(t, keys[i]);
    EXPECT_EQ(rec(t)->occupied, 6u);
    EXPECT_EQ(rec(t)->size, 1u);
    // The next put finds the table full. Since 2 × 1 is below 8, it purges in place: one old entry
    // plus the new one gives occupied 2 and 2 × 2 = 4 data cells of key and value.
    put_pointer(t, keys[6])[0] = dt(66);
    EXPECT_EQ(rec(t)->buckets, 8u); // 2 x size < buckets: same size, deleted buckets purged
    EXPECT_EQ(rec(t)->occupied, 2u);
    EXPECT_EQ(detail::cell_count(rec(t)->data), 4u); // the dead entries were dropped
    EXPECT_NE(get(t, keys[5]), nullptr);
    EXPECT_EQ(get(t, keys[6])->w1, 66u);
}

TEST_F(HashtableTest, APointerPutAfterARemoveReusesTheDeadEntry) {
    // Two keys owned in turn, as a field's value changes back and forth: once each has had a
    // bucket the data keeps its size, each new entry starts unset, the other key stays.
    node_id t = init(4, nullptr, KIND_OWNER, 3);
    node_id a = series::alloc_bytes(16), b = series::alloc_bytes(16), c = series::alloc_bytes(16);
    put_pointer(t, c)[0] = dt(7);
    put_pointer(t, a)[0] = dt(1);
    uint32_t cells_before = 0;
    for (uint32_t i = 0; i < 200; i++) {
        // From the third round on, the data must keep the size it reached once a and b each had an
        // entry.
        if (i == 2) cells_before = detail::cell_count(rec(t)->data);
        node_id out = i % 2 ? b : a, in = i % 2 ? a : b;
        ASSERT_NE(remove_pointer(t, out), nullptr);
        cell* v = put_pointer(t, in);
        EXPECT_EQ(v[-1].w1, in);
        // A reused entry starts with all three value cells unset, so no value from its earlier key
        // shows through.
        for (int k = 0; k < 3; k++) EXPECT_EQ(v[k].header, uint32_t(T_unset));
        v[0] = dt(i);
        EXPECT_EQ(get(t, out), nullptr);
        EXPECT_EQ(get(t, in)->w1, i);
    }
    EXPECT_EQ(detail::cell_count(rec(t)->data), cells_before);
    EXPECT_EQ(rec(t)->size, 2u);
    EXPECT_EQ(get(t, c)->w1, 7u);
}

TEST_F(HashtableTest, StampedTablesReplaceTheirKeysAfterNodesMove) {
    node_id t = init(4, nullptr, KIND_OWNER, 3);
    std::vector<node_id> keys;
    for (int i = 0; i < 50; i++) {
        keys.push_back(series::alloc_bytes(16));
        put_pointer(t, keys.back())[0] = dt(static_cast<uint32_t>(i));
    }
    // nodes_moved changes the relocation count, so the stamp no longer matches until a look-up
    // rebuilds the keys.
    nodes_moved();
    EXPECT_NE(rec(t)->stamp, relocations + 1);
    // Each key is still found after nodes_moved, and the first look-up restamps the table to the
    // current count.
    for (int i = 0; i < 50; i++) EXPECT_EQ(get(t, keys[i])->w1, static_cast<uint32_t>(i));
    EXPECT_EQ(rec(t)->stamp, relocations + 1);

    node_id blocks = series::alloc_cells(8);
    for (int i = 0; i < 8; i++) {
        node_id inner = series::alloc_cells(1); // blocks that differ by content, not only by node
        series::append_value(inner, cell{T_integer, 0, static_cast<uint32_t>(i), 0});
        series::append_unset_cell(blocks)[0] = cell{T_block, 0, inner, 0};
    }
    cell b = {T_block, 0, blocks, 0};
    // A hash! over blocks is stamped because blocks hash by their node, as block_compare and the
    // block hash show.
    node_id h = init(8, &b, KIND_HASH, 1);
    EXPECT_EQ(rec(h)->stamp, relocations + 1); // blocks hash by reference
    nodes_moved();
    cell key = cells(blocks)[5];
    // After a move, find must still reach block 5 and restamp. A table with no keys is not
    // stamped.
    EXPECT_EQ(find(h, &key, 0, 1, 0, false, false), cells(blocks) + 5);
    EXPECT_EQ(rec(h)->stamp, relocations + 1);
    node_id plain = init(4, nullptr, KIND_HASH, 1);
    EXPECT_EQ(rec(plain)->stamp, 0u);
}

TEST_F(HashtableTest, TheOwnerSweepDropsDeadEntries) {
    node_id t = init(4, nullptr, KIND_OWNER, 3);
    std::vector<node_id> keys, owners;
    for (int i = 0; i < 6; i++) {
        keys.push_back(series::alloc_bytes(16));
        owners.push_back(series::alloc_cells(2));
        cell* v = put_pointer(t, keys[i]);
        // Value cell 1 of each entry is an object! whose node in w1 is that entry's owner.
        v[1] = cell{T_object, owners[i], 0, 0};
    }
    // Keys 0, 1 and 2 stay marked; owner 1 died; keys 3-5 died.
    for (int i = 0; i < 6; i++) memory::buffer_of(owners[i])->flags |= SERIES_MARK;
    memory::buffer_of(owners[1])->flags &= ~SERIES_MARK;
    for (int i = 0; i < 3; i++) memory::buffer_of(keys[i])->flags |= SERIES_MARK;
    // An entry survives the sweep only when both its key and its owner are marked. Key 1's owner
    // is unmarked, so only keys 0 and 2 remain.
    sweep(t);
    EXPECT_NE(get(t, keys[0]), nullptr);
    EXPECT_EQ(get(t, keys[1]), nullptr);
    EXPECT_NE(get(t, keys[2]), nullptr);
    for (int i = 3; i < 6; i++) EXPECT_EQ(get(t, keys[i]), nullptr);
    EXPECT_EQ(rec(t)->size, 2u);
    // The marks are cleared so that later collections start from unmarked series.
    for (int i = 0; i < 6; i++) {
        memory::buffer_of(owners[i])->flags &= ~SERIES_MARK;
        memory::buffer_of(keys[i])->flags &= ~SERIES_MARK;
    }
}

// }==
// {== ptrmap

TEST(Ptrmap, MatchesAnUnorderedMap) {
    std::mt19937 rng(99);
    // A request for 0 entries still gives 8 buckets.
    ptrmap::map* m = ptrmap::init(0);
    EXPECT_EQ(m->buckets, 8u);
    std::unordered_map<uint32_t, uint32_t> model;
    for (int op = 0; op < 50000; op++) {
        // Keys below 3000 come up often, so overwrites and removals of present and absent keys all
        // happen. Puts are twice as frequent as removals.
        uint32_t key = rng() % 3000, value = rng();
        if (rng() % 3) {
            ptrmap::put(m, key, value);
            model[key] = value;
        } else {
            ptrmap::remove(m, key);
            model.erase(key);
        }
        if (op % 1000 == 0) {
            for (uint32_t k = 0; k < 3000; k++) {
                uint32_t* v = ptrmap::get(m, k);
                auto it = model.find(k);
                ASSERT_EQ(v != nullptr, it != model.end()) << k;
                if (v) {
                    ASSERT_EQ(*v, it->second);
                }
                // find_bucket returns a non-negative bucket exactly when get finds the key.
                ASSERT_EQ(ptrmap::find_bucket(m, k) >= 0, v != nullptr);
            }
        }
    }
    EXPECT_EQ(ptrmap::size(m), model.size());
    size_t walked = 0;
    // next_live takes null to start and the last pair to go on. Each pair holds the key at [0] and
    // the value at [1].
    for (uint32_t* p = ptrmap::next_live(m, nullptr); p; p = ptrmap::next_live(m, p)) {
        ASSERT_EQ(model.at(p[0]), p[1]);
        walked++;
    }
    EXPECT_EQ(walked, model.size());
    ptrmap::clear(m);
    EXPECT_EQ(ptrmap::size(m), 0u);
    EXPECT_EQ(ptrmap::get(m, 5), nullptr);
    EXPECT_EQ(ptrmap::next_live(m, nullptr), nullptr);
    ptrmap::free(m);
}

// }==
// {== Across collections

struct CollectedTablesTest : HashtableTest {
    void SetUp() override {
        HashtableTest::SetUp();
        // The extres service is started for these tests and shut down before the base teardown.
        extres::init();
    }
    void TearDown() override {
        // The collector and stress mode are switched off before the services go, so teardown
        // allocations trigger no collection.
        collector::gc.active = false;
        mm.stress_every = 0;
        extres::shutdown();
        HashtableTest::TearDown();
    }
};

TEST_F(CollectedTablesTest, TablesFollowTheirBuffersThroughCompaction) {
    node_id t = init(16, nullptr, KIND_MAP, 1);
    cell m = {T_map, 0, rec(t)->data, t};
    // The map cell is pushed on the stack so the collector keeps the table and its data alive.
    stack::push(&m);
    collector::gc.active = true;
    std::vector<uint32_t> ids;
    for (int32_t n = 0; n < 3000; n++) {
        // Unreferenced bytes between the table's allocations give compaction something to reclaim,
        // so the table's buffers move.
        series::alloc_bytes(200); // garbage between the table's buffers
        // The data node is read again on each round rather than kept from before the loop.
        node_id data = rec(t)->data;
        uint32_t pos = detail::cell_count(data);
        series::append_unset_cell(data)[0] = cell{T_integer, 0, static_cast<uint32_t>(n), 0};
        series::append_unset_cell(data)[0] = dt(static_cast<uint32_t>(n * 2));
        put_key(t, cells(data) + pos);
        ids.push_back(symbol::make(("name-" + std::to_string(n)).c_str()));
    }
    uint32_t cycles = collector::gc.cycles;
    // Two collections with an increased cycle count show that the collector ran while the finds
    // below still reach every key.
    collector::collect();
    collector::collect();
    EXPECT_GT(collector::gc.cycles, cycles);
    for (int32_t n = 0; n < 3000; n++) {
        cell k = {T_integer, 0, static_cast<uint32_t>(n), 0};
        cell* found = find(t, &k, 0, 1, 0, false, false);
        ASSERT_NE(found, nullptr) << n;
        ASSERT_EQ(found[1].w1, static_cast<uint32_t>(n * 2));
        std::string name = "name-" + std::to_string(n);
        ASSERT_EQ(symbol::make(name.c_str()), ids[n]);
        ASSERT_STREQ(symbol::c_name(ids[n]), name.c_str());
    }
}

TEST_F(CollectedTablesTest, SymbolsUnderCollectionStress) {
    collector::gc.active = true;
    // With stress_every at 1, the collector runs on allocations throughout symbol creation.
    mm.stress_every = 1;
    uint32_t cycles = collector::gc.cycles;
    std::vector<uint32_t> ids;
    // Every fifth name is long: its case variants are told apart in the moving name series.
    auto name_of = [](int n) {
        // n / 2 repeats each number, and n % 3 switches the case of the prefix, so the same name
        // often comes in two spellings that must get distinct ids.
        std::string name = (n % 3 ? "Sym-" : "sym-") + std::to_string(n / 2);
        return n % 5 ? name : name + (n % 3 ? "-With-A-Long-Tail-" : "-with-a-long-tail-") + std::to_string(n / 2);
    };
    for (int n = 0; n < 1500; n++) {
        std::string name = name_of(n);
        ids.push_back(symbol::make(name.c_str()));
        // Every seventh name also gets its name string made, under collection.
        if (n % 7 == 0) symbol::name_string(ids.back());
    }
    EXPECT_GT(collector::gc.cycles, cycles + 1000); // one per name, at least
    for (int n = 0; n < 1500; n++) {
        std::string name = name_of(n);
        ASSERT_EQ(symbol::make(name.c_str()), ids[n]) << name;
        ASSERT_STREQ(symbol::c_name(ids[n]), name.c_str());
        // The entry's w2 is the node of its name text, which must still read back as the exact
        // spelling.
        node_id s = symbol::entry(ids[n])->w2;
        cell text = {T_string, 0, s, 0};
        ASSERT_EQ(string::to_std(&text), name);
    }
}

TEST_F(CollectedTablesTest, HashUpkeepUnderCollectionStress) {
    HashModel m = new_model(8);
    cell h = {T_hash, 0, m.data, m.t};
    // The hash! cell is pushed on the stack so the collector keeps the data and table of m alive
    // during the run.
    stack::push(&h);
    collector::gc.active = true;
    mm.stress_every = 1;
    std::mt19937 rng(5);
    uint32_t cycles = collector::gc.cycles;
    ASSERT_NO_FATAL_FAILURE(run_model(m, rng, 1500, 12));
    EXPECT_GT(collector::gc.cycles, cycles + 50);
    node_id copy_data = series::copy_buffer(m.data);
    cell cd = {T_block, 0, copy_data, 0};
    // The copied block and the copy's hash! are pushed too, before the copy's run allocates.
    stack::push(&cd);
    HashModel c = m;
    c.data = copy_data;
    c.t = copy(m.t, copy_data);
    cell ch = {T_hash, 0, c.data, c.t};
    stack::push(&ch);
    ASSERT_NO_FATAL_FAILURE(run_model(c, rng, 500, 12));
    // After the copy's run under stress, the original must still pass check, and nothing in it may
    // have changed.
    ASSERT_NO_FATAL_FAILURE(m.check());
}

// }==

} // namespace
