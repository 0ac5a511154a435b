// tests/unit/memory_test.cpp: the memory manager: frames, buffers, expansion, nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/values.h"

using namespace zyl;

namespace {

// Each test starts from a cleared collector, a fresh manager, one node frame and one series frame.
// TearDown frees everything and clears the collector again, so loops that call TearDown and SetUp
// themselves get the same start for every case.
struct MemoryTest : ::testing::Test {
    void SetUp() override {
        collector::gc = {};
        memory::init();
        memory::new_node_frame(NODE_FRAME_SLOTS);
        memory::new_series_frame();
    }
    void TearDown() override {
        memory::free_all();
        collector::gc = {};
    }
    static int frame_count() {
        int n = 0;
        // Counts frames by walking the singly linked list from mm.first_series_frame.
        for (series_frame* f = mm.first_series_frame; f; f = f->next) n++;
        return n;
    }
    // Returns the series frame whose data area holds the buffer, testing the half-open range from
    // data() to end. Buffers in big frames or outside the manager get null, which the tests use to
    // tell those apart.
    static series_frame* frame_holding(series_buffer* b) {
        auto* p = reinterpret_cast<uint8_t*>(b);
        for (series_frame* f = mm.first_series_frame; f; f = f->next)
            if (p >= f->data() && p < f->end) return f;
        return nullptr;
    }
};

// Three 16-byte units give a 48-byte data area. A new buffer names its own node, starts empty with
// head and tail at the data start, has 16-byte-aligned data, and carries no flags beyond in-use,
// allocated and the unit bits.
TEST_F(MemoryTest, BufferLayoutAndFlags) {
    node_id n = series::alloc(3, 16, 0);
    series_buffer* b = memory::buffer_of(n);
    EXPECT_EQ(b->node, n);
    EXPECT_EQ(b->size, 48u);
    EXPECT_EQ(b->unit(), 16u);
    EXPECT_EQ(b->head, b->data());
    EXPECT_EQ(b->tail, b->head);
    EXPECT_EQ(b->flags & ~SERIES_UNIT_MASK, SERIES_IN_USE | SERIES_ALLOCATED);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data()) % 16, 0u);
}

TEST_F(MemoryTest, ZeroUnitsStillTakesAHeader) {
    uint8_t* before = mm.current_series_frame->heap;
    node_id n = series::alloc(0, 1, 0);
    EXPECT_EQ(memory::buffer_of(n)->size, 0u);
    // A zero-unit request still moves the frame's heap, by exactly the header overhead.
    EXPECT_EQ(mm.current_series_frame->heap - before, BUFFER_OVERHEAD);
}

TEST_F(MemoryTest, SizesAreRoundedTo16) {
    struct { uint64_t count; uint32_t unit; uint32_t size; } cases[] = {
        {1, 1, 16}, {16, 1, 16}, {17, 1, 32}, {9, 2, 32}, {5, 4, 32}, {2, 16, 32},
    };
    // Sizes are count times unit, rounded up to 16: 17 units of 1 byte are 17 bytes and round to
    // 32, 9 units of 2 are 18 bytes and round to 32, and 16 units of 1 stay at 16.
    for (auto& c : cases) EXPECT_EQ(memory::buffer_of(series::alloc(c.count, c.unit, 0))->size, c.size);
}

TEST_F(MemoryTest, HeadOffsets) {
    // HEAD_MIDDLE on 8 cells of 16 bytes (128 bytes) sets the mid-head flag and puts head at byte
    // 64.
    series_buffer* b = memory::buffer_of(series::alloc(8, 16, series::HEAD_MIDDLE));
    EXPECT_TRUE(b->flags & SERIES_MID_HEAD);
    EXPECT_EQ(b->head - b->data(), 64);
    // Half of an odd number of cells still lands on a cell boundary.
    b = memory::buffer_of(series::alloc(3, 16, series::HEAD_MIDDLE));
    // Three cells are 48 bytes, and their midpoint of 24 is not a cell boundary. This checks only
    // that the head sits on a boundary, not which one.
    EXPECT_EQ((b->head - b->data()) % 16, 0);
    // Any other third argument is taken as a byte offset for head, 8 here.
    b = memory::buffer_of(series::alloc(32, 1, 8));
    EXPECT_EQ(b->head - b->data(), 8);
}

TEST_F(MemoryTest, BigFrameThreshold) {
    // Aligned size + header reaching a full frame's data area goes to a big frame; one 16-byte
    // step less does not.
    uint64_t at = SERIES_FRAME_MAX - BUFFER_OVERHEAD;
    // With this count, the aligned size plus the header exactly fills a full frame's data area.
    // The buffer lands in a big frame whose recorded request equals SERIES_FRAME_MAX.
    series_buffer* big = memory::buffer_of(series::alloc(at, 1, 0));
    EXPECT_TRUE(big->flags & SERIES_BIG);
    EXPECT_EQ(frame_holding(big), nullptr);
    ASSERT_NE(mm.first_big_frame, nullptr);
    EXPECT_EQ(mm.first_big_frame->requested, uint64_t(SERIES_FRAME_MAX));
    // One 16-byte step smaller fits an ordinary frame, and no second big frame is linked.
    series_buffer* small = memory::buffer_of(series::alloc(at - 16, 1, 0));
    EXPECT_FALSE(small->flags & SERIES_BIG);
    EXPECT_NE(frame_holding(small), nullptr);
    EXPECT_EQ(mm.first_big_frame->next, nullptr);
}

TEST_F(MemoryTest, FramesGrowOneThenTwoMegabytes) {
    // The first frame has the initial size, and after it next_frame_size is already the maximum.
    EXPECT_EQ(mm.first_series_frame->end - mm.first_series_frame->data(), SERIES_FRAME_INITIAL);
    EXPECT_EQ(mm.next_frame_size, SERIES_FRAME_MAX);
    // 40 requests of 100000 bytes need at least two more frames. Only the first frame may have the
    // initial size, and every later one must be maximum size.
    for (int i = 0; i < 40; i++) series::alloc(100000, 1, 0); // 4 MB in all
    EXPECT_GE(frame_count(), 3);
    int small = 0;
    for (series_frame* f = mm.first_series_frame; f; f = f->next) {
        if (f->end - f->data() == SERIES_FRAME_INITIAL) {
            small++;
        } else {
            EXPECT_EQ(f->end - f->data(), SERIES_FRAME_MAX);
        }
    }
    EXPECT_EQ(small, 1);
    // Frames are linked in ascending address order.
    for (series_frame* f = mm.first_series_frame; f && f->next; f = f->next) EXPECT_LT(f, f->next);
}

TEST_F(MemoryTest, LargeRequestSetsNextFrameSizeToMaximum) {
    memory::free_all();
    memory::init();
    memory::new_node_frame(NODE_FRAME_SLOTS);
    // With no series frame yet, the first one is made on demand. A request larger than the initial
    // size gets a maximum-size frame even though next_frame_size says initial.
    mm.next_frame_size = SERIES_FRAME_INITIAL; // no frame yet: the first one is made on demand
    series::alloc(SERIES_FRAME_INITIAL + 64, 1, 0);
    EXPECT_EQ(mm.first_series_frame->end - mm.first_series_frame->data(), SERIES_FRAME_MAX);
}

// After a collection, a frame with room is reused only when it has FRAME_MIN_FREE bytes free.
TEST_F(MemoryTest, FrameReuseAfterCollection) {
    // Frames stay 16-byte aligned, so the nearest free sizes on both sides of the limit.
    const uint32_t enough = uint32_t(align_up(FRAME_MIN_FREE, 16));
    // Runs the same scenario with free space exactly at the limit and one 16-byte step below it.
    for (uint32_t left : {enough, enough - 16}) {
        SetUp();
        mm.stress_every = 0; // exactly one collection
        series_frame* first = mm.first_series_frame;
        uint64_t data = first->end - first->data();
        // A live buffer leaves [left] bytes behind it; a dead one fills the rest but 64 bytes.
        static node_id live;
        // The live buffer takes all of the frame but [left] bytes and its header. [live] is static
        // so that the capture-free lambda passed to add_mark_hook can name it.
        live = series::alloc(data - left - BUFFER_OVERHEAD, 1, 0);
        // The dead buffer and its header take all of [left] but 64 bytes. The 1000-byte request
        // below cannot fit in those 64 bytes, so it must start a collection.
        series::alloc(left - 64 - BUFFER_OVERHEAD, 1, 0);
        collector::gc.active = true;
        // The hook marks only [live], so after the cycle exactly [left] bytes are free: the dead
        // buffer, its header and the 64 spare bytes.
        collector::add_mark_hook([] { collector::mark_series(live); });
        mm.collect_budget = 0; // the pacing lets this full frame collect at once
        series::alloc(1000, 1, 0);
        // With `enough` bytes free the frame is reused and no frame is added. With 16 fewer, a
        // second frame is made.
        EXPECT_EQ(frame_count(), left == enough ? 1 : 2) << left;
        EXPECT_EQ(collector::gc.cycles, 1u);
        TearDown();
    }
}

TEST_F(MemoryTest, BeforeCollectionAnyFrameWithRoomServes) {
    series_frame* first = mm.first_series_frame;
    memory::new_series_frame();
    // Handles both outcomes of new_series_frame, linked after the first frame or not, and then
    // leaves the chosen frame only 64 bytes.
    mm.current_series_frame = first->next ? first->next : first;
    mm.current_series_frame->heap = mm.current_series_frame->end - 64;
    // With the collector off, the 1000 bytes come from a frame that has room. No new frame is made
    // and no cycle runs.
    series::alloc(1000, 1, 0);
    EXPECT_EQ(frame_count(), 2);
    EXPECT_EQ(collector::gc.cycles, 0u);
}

TEST_F(MemoryTest, ExpandDoublesAndMovesContentToOffsetZero) {
    // 8 units of 4 bytes are 32 bytes with head at 16. The four ints written at tail fill the
    // upper half.
    node_id n = series::alloc(8, 4, series::HEAD_MIDDLE);
    series_buffer* b = memory::buffer_of(n);
    for (int i = 0; i < 4; i++) std::memcpy(b->tail + 4 * i, &i, 4);
    b->tail += 16;
    // Passing 0 doubles the size from 32 to 64. The 16 used bytes are moved to offset 0, the
    // mid-head flag is cleared, and the node now maps to the new buffer.
    b = series::expand(n, 0);
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(b->head, b->data());
    EXPECT_EQ(b->used_bytes(), 16u);
    EXPECT_FALSE(b->flags & SERIES_MID_HEAD);
    EXPECT_EQ(b->node, n);
    EXPECT_EQ(memory::buffer_of(n), b);
    for (int i = 0; i < 4; i++) {
        int v;
        std::memcpy(&v, b->head + 4 * i, 4);
        EXPECT_EQ(v, i);
    }
}

TEST_F(MemoryTest, ExpandAbandonsTheOldBuffer) {
    node_id n = series::alloc(4, 1, 0);
    series_buffer* old = memory::buffer_of(n);
    // The old buffer is left behind with node 0 and in-use cleared, so it no longer counts as
    // live.
    series::expand(n, 64);
    EXPECT_EQ(old->node, 0u);
    EXPECT_FALSE(old->flags & SERIES_IN_USE);
}

TEST_F(MemoryTest, ZeroSizeBufferGrows) {
    node_id n = series::alloc(0, 16, 0);
    // A zero-size buffer cannot grow by doubling alone. Each expand with 0 must still add at least
    // one 16-byte step.
    series_buffer* b = series::expand(n, 0);
    EXPECT_GE(b->size, 16u);
    b = series::expand(n, 0);
    EXPECT_GE(b->size, 32u);
}

TEST_F(MemoryTest, ExpandRecomputesBigFlag) {
    node_id n = series::alloc(SERIES_FRAME_MAX, 1, 0);
    EXPECT_TRUE(memory::buffer_of(n)->flags & SERIES_BIG);
    node_id m = series::alloc(16, 1, 0);
    // Expanding a small buffer past the frame limit sets SERIES_BIG, just as allocating that size
    // directly does.
    EXPECT_TRUE(series::expand(m, SERIES_FRAME_MAX)->flags & SERIES_BIG);
    // copy_buffer always yields a new node, never the one it was given.
    EXPECT_FALSE(series::copy_buffer(m) == m);
}

// A series that outgrows the frames grows where it lies while its big frame has room (its
// content moved to the start of the data area), then moves once that room is spent; the
// memory held follows the pages committed, and all of it is given back.
TEST_F(MemoryTest, GrowingBigBufferStaysInPlaceWhileItHasRoom) {
    node_id n = series::alloc(SERIES_FRAME_MAX / 2, 1, series::HEAD_MIDDLE);
    series_buffer* b = memory::buffer_of(n);
    for (int i = 0; i < 64; i++) *b->tail++ = uint8_t(i);
    // Growing to SERIES_FRAME_MAX moves the series into a big frame and drops the mid-head layout.
    b = series::expand(n, SERIES_FRAME_MAX); // leaves the frames: gets room
    ASSERT_TRUE(b->flags & SERIES_BIG);
    EXPECT_FALSE(b->flags & SERIES_MID_HEAD);
    // Dropping the first 16 bytes leaves 48 bytes of content that do not start the data area.
    b->head += 16; // content that no longer starts the data area
    uint64_t held = mm.total;
    // Growing to 4 times the maximum keeps the same buffer address and slides the 48 bytes to the
    // data start. mm.total rises by more than twice the maximum as pages are committed.
    series_buffer* grown = series::expand(n, uint64_t(SERIES_FRAME_MAX) * 4);
    EXPECT_EQ(grown, b);
    EXPECT_EQ(grown->head, grown->data());
    ASSERT_EQ(grown->used_bytes(), 48u);
    for (int i = 0; i < 48; i++) EXPECT_EQ(grown->head[i], 16 + i);
    EXPECT_EQ(grown->size, uint64_t(SERIES_FRAME_MAX) * 4);
    EXPECT_GT(mm.total, held + uint64_t(SERIES_FRAME_MAX) * 2);
    // Writing the whole size touches every page, and it also overwrites the 48 content bytes with
    // 0x5A.
    std::memset(grown->head, 0x5A, grown->size); // every byte of it is committed
    // 64 times the maximum exceeds the room the big frame has, so the buffer moves, carrying its
    // 48 used bytes and mapping the node to the new place.
    series_buffer* moved = series::expand(n, uint64_t(SERIES_FRAME_MAX) * 64);
    EXPECT_NE(moved, grown);
    EXPECT_EQ(memory::buffer_of(n), moved);
    EXPECT_EQ(moved->used_bytes(), 48u);
    EXPECT_EQ(moved->head[0], 0x5A);
    memory::free_all();
    // free_all gives back every byte, big frames included.
    EXPECT_EQ(mm.total, 0u);
}

TEST_F(MemoryTest, ExpandFill) {
    node_id n = series::alloc_fill(16, 0xAB);
    series_buffer* b = memory::buffer_of(n);
    b->tail = b->head + 16;
    // The 16 used bytes are kept, and the 48 new bytes up to 64 are filled with 0xCD.
    b = series::expand_fill(n, 64, 0xCD);
    for (int i = 0; i < 16; i++) EXPECT_EQ(b->head[i], 0xAB);
    for (int i = 16; i < 64; i++) EXPECT_EQ(b->head[i], 0xCD);
}

TEST_F(MemoryTest, CopyBufferKeepsUnitAndContent) {
    node_id n = series::alloc(4, 2, 4);
    series_buffer* b = memory::buffer_of(n);
    std::memcpy(b->tail, "abcd", 4);
    b->tail += 4;
    b->flags |= SERIES_OWNED;
    // The copy keeps the unit size and the used bytes but not SERIES_OWNED. Its length is used
    // bytes over unit, 4/2 = 2.
    node_id c = series::copy_buffer(n);
    series_buffer* cb = memory::buffer_of(c);
    EXPECT_EQ(cb->unit(), 2u);
    EXPECT_EQ(cb->used_bytes(), 4u);
    EXPECT_EQ(std::memcmp(cb->head, "abcd", 4), 0);
    EXPECT_FALSE(cb->flags & SERIES_OWNED);
    EXPECT_EQ(series::length(c), 2u);
}

// A cell series of [n] cells whose bytes count up from [seed].
node_id numbered_cells(uint32_t n, uint8_t seed) {
    node_id s = series::alloc_cells(n);
    series_buffer* b = memory::buffer_of(s);
    // Cells are 16 bytes each, and the byte values wrap modulo 256 from [seed].
    for (uint32_t i = 0; i < n * 16; i++) b->tail[i] = static_cast<uint8_t>(seed + i);
    b->tail += n * 16;
    return s;
}

// That [made] are the [count] copies copy_part makes of [parts], in the current frame.
void expect_copies_of(const series::cell_part* parts, const node_id* made, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        // A reference copy is made with copy_part in the same frame. Flags, size, used bytes and
        // content must all match, with head at the data start and the buffer in the current frame.
        node_id want = series::copy_part(parts[i].source, parts[i].from, parts[i].length);
        series_buffer* got = memory::buffer_of(made[i]);
        series_buffer* w = memory::buffer_of(want);
        EXPECT_EQ(got->node, made[i]) << i;
        EXPECT_EQ(got->flags, w->flags) << i;
        EXPECT_EQ(got->size, w->size) << i;
        EXPECT_EQ(got->head, got->data()) << i;
        ASSERT_EQ(got->used_bytes(), w->used_bytes()) << i;
        EXPECT_EQ(std::memcmp(got->head, w->head, w->used_bytes()), 0) << i;
        EXPECT_EQ(MemoryTest::frame_holding(got), mm.current_series_frame) << i;
        // Distinct nodes are checked pairwise, so the repeated part {a, 0, 5} must get two
        // separate copies.
        for (uint32_t j = 0; j < i; j++) EXPECT_NE(made[i], made[j]); // never shared
    }
}

TEST_F(MemoryTest, CellPartsCopiedAtHandAreWhatCopyPartMakes) {
    node_id a = numbered_cells(5, 0), b = numbered_cells(3, 100);
    memory::buffer_of(a)->flags |= SERIES_OWNED | SERIES_STACK_VALUES;
    // The set includes an empty part {a, 5, 0}, a part from a second source, and a duplicate of
    // the first part.
    const series::cell_part parts[] = {{a, 0, 5}, {a, 2, 3}, {a, 5, 0}, {b, 1, 1}, {a, 0, 5}};
    uint64_t bytes = 0;
    for (const series::cell_part& p : parts) bytes += series::cell_copy_bytes(p.length);
    mm.stress_every = 0; // stress may refuse the set: see the next test
    uint8_t* heap = mm.current_series_frame->heap;
    uint64_t since = mm.since_collect;
    node_id made[5];
    ASSERT_TRUE(series::copy_cell_parts_at_hand(parts, 5, bytes, made));
    // Success moves the heap and since_collect by exactly the summed cell_copy_bytes, with no
    // padding between copies.
    EXPECT_EQ(mm.current_series_frame->heap, heap + bytes);
    EXPECT_EQ(mm.since_collect, since + bytes);
    expect_copies_of(parts, made, 5);
}

TEST_F(MemoryTest, CellPartsAtHandTakeOnlyTheCurrentFramesRoom) {
    uint64_t bytes = series::cell_copy_bytes(6) + series::cell_copy_bytes(2);
    // The room a filler buffer leaves past [bytes]; stress every [stress] allocations, of
    // which [counted] were made since its last collection (the two copies are the next two).
    struct { int64_t room; uint64_t stress, counted; bool fits; } cases[] = {
        {-16, 0, 0, false}, {0, 0, 0, false}, {16, 0, 0, true}, {4096, 0, 0, true},
        {4096, 5, 2, true}, {4096, 5, 3, false}, {4096, 5, 4, false}, {4096, 3, 0, true},
        {-16, 5, 0, false},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        node_id a = numbered_cells(6, 7);
        const series::cell_part parts[] = {{a, 0, 6}, {a, 3, 2}};
        // A full-size frame: its end lies on the 16-byte grid, so the room can be exactly [bytes].
        mm.next_frame_size = mm.max_frame_size;
        series_frame* f = mm.current_series_frame = memory::new_series_frame();
        series::alloc(uint64_t(f->end - f->heap) - BUFFER_OVERHEAD - (bytes + c.room), 1, 0);
        ASSERT_EQ(mm.current_series_frame, f);
        mm.stress_every = c.stress;
        // Sets the allocation counter to [counted] past a multiple of [stress]. With stress 5 and
        // counted 3, the copies would be allocations 54 and 55, and 55 is a multiple of 5, so the
        // set is refused. With counted 2 they would be 53 and 54, and the set fits.
        mm.allocations = 10 * c.stress + c.counted;
        uint64_t allocations = mm.allocations;
        uint8_t* heap = f->heap;
        uint64_t since = mm.since_collect;
        uint32_t nodes = mm.current_node_frame->used;
        node_id made[2] = {0, 0};
        ASSERT_EQ(int64_t(f->end - heap) - int64_t(bytes), c.room);
        // Room of exactly [bytes] is refused and 16 more is accepted. So the copies need strictly
        // more than their own size free in the current frame.
        bool fits = series::copy_cell_parts_at_hand(parts, 2, bytes, made);
        EXPECT_EQ(fits, c.fits) << c.room << " " << c.stress << " " << c.counted;
        // A refusal never starts a collection. The caller is left to take another path.
        EXPECT_EQ(collector::gc.cycles, 0u);
        if (fits) {
            EXPECT_EQ(series::length(made[0]), 6u);
            EXPECT_EQ(series::length(made[1]), 2u);
            // Successful copies add to the allocation counter only while stress is on.
            EXPECT_EQ(mm.allocations, allocations + (c.stress ? 2 : 0));
        } else {
            // A refusal leaves the counter, the heap, since_collect, the node frame and [made]
            // just as they were.
            EXPECT_EQ(mm.allocations, allocations);
            EXPECT_EQ(f->heap, heap);
            EXPECT_EQ(mm.since_collect, since);
            EXPECT_EQ(mm.current_node_frame->used, nodes);
            EXPECT_EQ(made[0] | made[1], 0u);
        }
    }
}

TEST_F(MemoryTest, CheckedCellPartsAreMadeOnlyWhenTheirSourcesHoldTheExpectedCells) {
    // What is done to the sources after [expect] was taken from them, and the answer.
    enum change { none, first_cell, last_cell, longer, shorter, no_room };
    struct { change what; series::at_hand want; } cases[] = {
        {none, series::at_hand::made},         {first_cell, series::at_hand::changed},
        {last_cell, series::at_hand::changed}, {longer, series::at_hand::changed},
        {shorter, series::at_hand::changed},   {no_room, series::at_hand::no_room},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        mm.stress_every = 0;
        node_id a = numbered_cells(5, 0), b = numbered_cells(3, 100);
        memory::buffer_of(b)->flags |= SERIES_OWNED;
        const series::cell_part parts[] = {{a, 1, 4}, {a, 5, 0}, {b, 0, 3}};
        // Snapshot of the seven cells the parts should copy: cells 1 to 4 of a, then all three of
        // b.
        uint8_t expect[7 * 16];
        std::memcpy(expect, memory::buffer_of(a)->head + 16, 4 * 16);
        std::memcpy(expect + 4 * 16, memory::buffer_of(b)->head, 3 * 16);
        uint64_t bytes = 0;
        for (const series::cell_part& p : parts) bytes += series::cell_copy_bytes(p.length);
        series_buffer* sa = memory::buffer_of(a);
        series_buffer* sb = memory::buffer_of(b);
        // One flipped bit in the first expected cell, or in the last byte of the last one, is
        // enough to report a change.
        if (c.what == first_cell) sa->head[16 + 3] ^= 1;
        if (c.what == last_cell) sb->head[3 * 16 - 1] ^= 1;
        // Changing b's length by one cell in either direction also reports a change, even though
        // the copied bytes are the same.
        if (c.what == longer) sb->tail += 16;
        if (c.what == shorter) sb->tail -= 16;
        // Leaves exactly [bytes] free, which is one step short of what the copies need.
        if (c.what == no_room) mm.current_series_frame->heap = mm.current_series_frame->end - bytes;
        series_frame* f = mm.current_series_frame;
        uint8_t* heap = f->heap;
        uint64_t since = mm.since_collect;
        uint32_t nodes = mm.current_node_frame->used;
        node_id made[3] = {0, 0, 0};
        EXPECT_EQ(series::copy_cell_parts_checked(parts, 3, bytes, expect, made), c.want) << c.what;
        // Any answer other than made leaves the heap, since_collect, the node frame and [made]
        // untouched.
        if (c.want != series::at_hand::made) {
            EXPECT_EQ(f->heap, heap) << c.what;
            EXPECT_EQ(mm.since_collect, since) << c.what;
            EXPECT_EQ(mm.current_node_frame->used, nodes) << c.what;
            EXPECT_EQ(made[0] | made[1] | made[2], 0u) << c.what;
            continue;
        }
        EXPECT_EQ(f->heap, heap + bytes);
        EXPECT_EQ(mm.since_collect, since + bytes);
        expect_copies_of(parts, made, 3);
    }
}

TEST_F(MemoryTest, TypedShortcuts) {
    // A count of 0 still yields the 16-byte minimum: 4 units of 4 bytes, 8 of 2, or 16 of 1.
    EXPECT_EQ(memory::buffer_of(series::alloc_by_encoding(0, 4))->size / 4, 4u);
    EXPECT_EQ(memory::buffer_of(series::alloc_by_encoding(0, 2))->size / 2, 8u);
    EXPECT_EQ(memory::buffer_of(series::alloc_by_encoding(0, 1))->size, 16u);
    EXPECT_EQ(memory::buffer_of(series::alloc_bytes(0))->size, 16u);
    series_buffer* b = memory::buffer_of(series::alloc_cells_unset(3));
    auto* w = reinterpret_cast<uint32_t*>(b->data());
    // The first 32-bit word of each 16-byte cell is 2.
    for (int i = 0; i < 3; i++) EXPECT_EQ(w[4 * i], 2u);
}

TEST_F(MemoryTest, UnmanagedBuffersStayOutsideTheFrames) {
    // Unmanaged buffers are outside every series frame. They keep the flag and their content
    // through expand.
    node_id n = series::alloc_unmanaged(4, 16, 0);
    series_buffer* b = memory::buffer_of(n);
    EXPECT_TRUE(b->flags & SERIES_UNMANAGED);
    EXPECT_EQ(frame_holding(b), nullptr);
    std::memset(b->tail, 7, 64);
    b->tail += 64;
    b = series::expand(n, 0);
    EXPECT_TRUE(b->flags & SERIES_UNMANAGED);
    EXPECT_EQ(frame_holding(b), nullptr);
    EXPECT_EQ(b->used_bytes(), 64u);
    EXPECT_EQ(b->head[63], 7);
}

TEST_F(MemoryTest, OversizedRequestRaisesNoMemory) {
    // Just past the limit in bytes but not in units, and counts whose byte size wraps 64 bits.
    const struct { uint64_t count; uint32_t unit; } cases[] = {
        {uint64_t(1) << 40, 1}, {MAX_BUFFER_BYTES + 1, 1}, {MAX_BUFFER_BYTES / 16 + 1, 16},
        {MAX_BUFFER_BYTES / 4 + 1, 4}, {uint64_t(1) << 60, 16}, {~uint64_t(0), 2}};
    // Each case must raise internal_no_memory before anything is allocated. For example, (1 << 60)
    // times 16 is 2^64 and would wrap to 0 if multiplied unchecked.
    for (auto [count, unit] : cases) {
        try {
            series::alloc(count, unit, 0);
            ADD_FAILURE() << count << " units of " << unit;
        } catch (const error::raised& e) {
            EXPECT_EQ(e.category, error::cat_internal);
            EXPECT_EQ(e.id, error::internal_no_memory);
        }
    }
}

TEST_F(MemoryTest, TheReserveGoesASliceAtATimeAndAnyCollectionRenewsIt) {
    memory::keep_reserve();
    ASSERT_TRUE(memory::reserve_held());
    // A request no memory could meet is no shortage: the reserve stays.
    EXPECT_THROW(series::alloc(MAX_BUFFER_BYTES + 1, 1, 0), error::raised);
    EXPECT_TRUE(memory::reserve_held());
    // Here the reserve gives two slices. reserve_held turns false once the first is gone, and a
    // third release finds nothing.
    EXPECT_TRUE(memory::release_reserve());
    EXPECT_FALSE(memory::reserve_held());
    EXPECT_TRUE(memory::release_reserve());
    EXPECT_FALSE(memory::release_reserve()); // none left
    // Any collection restores the whole reserve.
    collector::collect();
    EXPECT_TRUE(memory::reserve_held());
}

TEST_F(MemoryTest, TotalCountsWhatIsHeld) {
    uint64_t before = mm.total;
    series_frame* f = memory::new_series_frame();
    // Each frame counts its size plus 16 bytes, rounded up to whole 4096-byte pages.
    EXPECT_EQ(mm.total - before, align_up(f->size + 16, 4096));
    memory::free_series_frame(f);
    EXPECT_EQ(mm.total, before);
    memory::free_all();
    EXPECT_EQ(mm.total, 0u);
}

TEST_F(MemoryTest, NodesAreReusedAndFramesSwept) {
    node_id a = memory::alloc_node();
    node_id b = memory::alloc_node();
    // Nodes in a fresh frame are handed out in consecutive ids.
    EXPECT_EQ(b, a + 1);
    node_frame* f = memory::frame_of(a);
    EXPECT_EQ(f->used, 2u);
    memory::free_node(f, b);
    // A freed node is the next one handed out.
    EXPECT_EQ(memory::alloc_node(), b); // the free list is LIFO
    node_frame* g = memory::new_node_frame(NODE_FRAME_SLOTS);
    // The sweep drops the empty frame g and marks it not live. f becomes both the last and the
    // current node frame.
    memory::sweep_node_frames(); // g is empty and goes
    EXPECT_EQ(mm.last_node_frame, f);
    EXPECT_EQ(mm.current_node_frame, f);
    EXPECT_FALSE(g->live);
    EXPECT_EQ(f->history & 1, 0u);
    memory::sweep_node_frames();
    // Bit 0 of history is set when used is the same as at the previous sweep, which is true only
    // from the second sweep on.
    EXPECT_EQ(f->history & 1, 1u); // used count unchanged since the last sweep
}

TEST_F(MemoryTest, NodeFrameFillsThenANewOneIsMade) {
    std::vector<node_id> ids;
    // Five nodes past one frame's capacity force a second node frame, and the last id falls in it.
    for (uint32_t i = 0; i < NODE_FRAME_SLOTS + 5; i++) ids.push_back(memory::alloc_node());
    EXPECT_NE(mm.first_node_frame, mm.last_node_frame);
    EXPECT_EQ(memory::frame_of(ids.back()), mm.last_node_frame);
    for (node_id n : ids) EXPECT_EQ(*memory::slot_of(n), 0u); // fresh nodes hold 0
}

TEST_F(MemoryTest, SweepBigFramesFreesUnmarked) {
    node_id keep = series::alloc(SERIES_FRAME_MAX, 1, 0);
    series::alloc(SERIES_FRAME_MAX, 1, 0);
    memory::buffer_of(keep)->flags |= SERIES_MARK;
    // Big frames whose buffer lacks SERIES_MARK are freed, and survivors have the mark cleared for
    // the next cycle.
    memory::sweep_big_frames();
    ASSERT_NE(mm.first_big_frame, nullptr);
    EXPECT_EQ(mm.first_big_frame->next, nullptr);
    EXPECT_EQ(mm.first_big_frame->buffer()->node, keep);
    EXPECT_FALSE(memory::buffer_of(keep)->flags & SERIES_MARK);
}

TEST_F(MemoryTest, GcStressCollectsEveryN) {
    mm.stress_every = 3;
    series::alloc(1, 1, 0);
    // Stress is ignored while the collector is off.
    EXPECT_EQ(collector::gc.cycles, 0u); // stress needs the collector switched on
    collector::gc.active = true;
    for (int i = 0; i < 8; i++) series::alloc(1, 1, 0);
    // Three cycles are expected from the eight allocations made with the collector on.
    EXPECT_EQ(collector::gc.cycles, 3u);
}

TEST(RepeatFill, Counts) {
    for (uint64_t count : {0, 1, 2, 3, 1000}) {
        std::vector<uint8_t> buf(3 * 1000 + 1, 0xEE);
        buf[0] = 'a', buf[1] = 'b', buf[2] = 'c';
        // Replicates the first 3-byte unit until there are [count] copies, and returns the end of
        // the last copy.
        uint8_t* end = memory::repeat_fill(buf.data(), 3, count);
        EXPECT_EQ(end, buf.data() + 3 * count);
        for (uint64_t i = 0; i < 3 * count; i++) {
            ASSERT_EQ(buf[i], "abc"[i % 3]) << count;
        }
        // For count 0, the byte at 3 * count is the pattern's own 'a', so the check starts at 2.
        if (count > 1) {
            EXPECT_EQ(buf[3 * count], 0xEE);
        }
    }
}

} // namespace
