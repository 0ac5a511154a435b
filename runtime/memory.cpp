// runtime/memory.cpp: the memory manager: virtual blocks, node frames, series frames, big
// frames and series buffers. Invariants are written in runtime/memory.h.
#include "runtime/memory.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>

#include <emmintrin.h>

#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/platform/vmem.h"

namespace zyl {

memory_manager mm;

namespace memory {

uintptr_t node_base;
node_frame frame_headers[MAX_NODE_FRAMES];

namespace {

uint8_t* node_range; // reserved at init, never given back; starts on a 2 MB boundary
uint32_t node_frames; // the frames node_range holds
// The fewest node frames worth starting with: 160,000 nodes, some seven times start-up's.
constexpr uint32_t MIN_NODE_FRAMES = 16;
// Node slots are committed a whole 2 MB span at a time on huge pages: a program holding
// millions of nodes then takes a fault per 2 MB of slots, not per 4 KB. The first span has
// small pages: start-up's 22,000 nodes take 44 faults there, not 2 MB of resident memory.
constexpr uint64_t NODE_RANGE_BYTES = uint64_t(MAX_NODE_FRAMES) * NODE_FRAME_STRIDE * 8;
constexpr uint64_t NODE_SPANS = (NODE_RANGE_BYTES + vmem::HUGE_PAGE - 1) / vmem::HUGE_PAGE;
bool span_committed[NODE_SPANS];
// The frames whose slot pages a freed frame gave back: only those need committing again; the
// others lie in a committed span already, and an mprotect apiece would cost a system call
// per 10,000 nodes.
bool slots_decommitted[MAX_NODE_FRAMES];
// Heap buffers abandoned by an expansion, and the live ones. Never destroyed: the lists must
// outlast every static destructor, so that a leak checker at exit still finds the buffers.
std::vector<series_buffer*>& retired = *new std::vector<series_buffer*>;
std::vector<series_buffer*>& unmanaged = *new std::vector<series_buffer*>;

// The reserve. Raising no-memory takes memory too (the error's context, its near and where
// fields, the trace, then the try's result or the console's report), and so does the session
// that goes on after the catch. So a few slices, each a block of address space (mapped
// without access: it costs no pages, only its share of an address-space limit) and a node
// frame, are held back from ordinary requests. A request still refused after a collection
// gives one slice back and raises no-memory; a collection after the raise renews the slices
// once they can be had again, so the next shortage is caught in turn. The second slice is for
// a session whose data still fill memory after the catch: its next shortage is reported too,
// and it can let go of the data. When a raise runs out even so, the runtime error is the one
// report left.
constexpr uint32_t RESERVE_SLICES = 2;
constexpr uint64_t SLICE_BYTES = uint64_t(4) << 20;
void* slice_blocks[RESERVE_SLICES]; // the first [slices_held] are held
uint32_t slices_held;
uint32_t slices_wanted; // 0 until the run-time is up: a shortage in start-up is fatal
uint32_t live_node_frames; // frames of the node range in use
bool raising;              // no-memory is being raised from a slice of the reserve

// A request that the system refused: gives the reserve back and raises no-memory. The
// collector cannot raise halfway through a collection, and a raise that ran out of the
// reserve has nothing left to raise with: both end the process.
[[noreturn]] void out_of_memory() {
    if (raising || collector::gc.collecting) runtime_error(RT_OUT_OF_MEMORY);
    release_reserve();
    raising = true;
    struct done {
        ~done() { raising = false; }
    } reset;
    error::raise(error::cat_internal, error::internal_no_memory);
}

// A request that no memory could meet (a size past what a buffer may hold): memory is not
// short, so the reserve stays.
[[noreturn]] void too_large() { error::raise(error::cat_internal, error::internal_no_memory); }

// Runs a collection for a request that the system refused, when one may run, and gives the
// spare frames back, so that a retry can map what garbage and the spares held. Answers
// whether it ran.
bool collect_for_refusal() {
    if (!collector::gc.active || collector::gc.collecting) return false;
    collector::collect();
    trim_spare_frames(0);
    return true;
}

uint64_t* frame_slots(const node_frame* f) {
    return reinterpret_cast<uint64_t*>(node_range) + uint64_t(f->index) * NODE_FRAME_STRIDE;
}

node_id first_id(const node_frame* f) { return f->index * NODE_FRAME_STRIDE + 1; }

uint64_t node_frame_bytes(uint32_t slots) {
    return align_up(uint64_t(slots) * 8 + sizeof(node_frame), vmem::PAGE);
}

void unlink_node_frame(node_frame* f) {
    (f->prev ? f->prev->next : mm.first_node_frame) = f->next;
    (f->next ? f->next->prev : mm.last_node_frame) = f->prev;
    if (mm.current_node_frame == f) mm.current_node_frame = mm.last_node_frame;
}

// Links [f] into the frame list in ascending address order.
void insert_series_frame(series_frame* f) {
    series_frame* after = nullptr;
    for (series_frame* g = mm.first_series_frame; g && g < f; g = g->next) after = g;
    f->prev = after;
    f->next = after ? after->next : mm.first_series_frame;
    (after ? after->next : mm.first_series_frame) = f;
    (f->next ? f->next->prev : mm.last_series_frame) = f;
    if (!mm.current_series_frame) mm.current_series_frame = f;
}

} // namespace

void init() {
    mm = memory_manager{};
    mm.initial_frame_size = SERIES_FRAME_INITIAL;
    mm.next_frame_size = SERIES_FRAME_INITIAL;
    mm.max_frame_size = SERIES_FRAME_MAX;
    if (!node_range) {
        // A PROT_NONE reservation still counts against ulimit -v: under a limit the node
        // range leaves most of it to the buffers, and shrinks further where it is refused.
        uint64_t frames = MAX_NODE_FRAMES;
        if (uint64_t cap = vmem::address_limit() / 16)
            frames = std::clamp<uint64_t>(cap / (NODE_FRAME_STRIDE * 8), MIN_NODE_FRAMES, MAX_NODE_FRAMES);
        for (;; frames /= 2) {
            node_range = static_cast<uint8_t*>(
                vmem::reserve_huge(align_up(frames * NODE_FRAME_STRIDE * 8, vmem::HUGE_PAGE)));
            if (node_range || frames / 2 < MIN_NODE_FRAMES) break;
        }
        // nothing runs without nodes, not even the error report
        if (!node_range) runtime_error(RT_OUT_OF_MEMORY);
        node_frames = uint32_t(frames);
        node_base = reinterpret_cast<uintptr_t>(node_range) - 8;
    }
    mm.collect_budget = PACE_FLOOR;
    const char* stress = std::getenv("ZYL_GC_STRESS");
    mm.stress_every = stress ? std::strtoull(stress, nullptr, 10) : 0;
}

void free_all() {
    for (series_buffer* b : unmanaged) std::free(b);
    unmanaged.clear();
    while (mm.first_node_frame) free_node_frame(mm.first_node_frame);
    while (mm.first_series_frame) free_series_frame(mm.first_series_frame);
    trim_spare_frames(0);
    while (mm.first_big_frame) free_big(mm.first_big_frame->buffer());
    free_retired();
}

uint64_t big_bytes() {
    uint64_t bytes = 0;
    for (big_frame* f = mm.first_big_frame; f; f = f->next) bytes += f->requested;
    return bytes;
}

uint64_t heap_in_use() {
    uint64_t bytes = big_bytes();
    for (series_frame* f = mm.first_series_frame; f; f = f->next) bytes += uint64_t(f->heap - f->data());
    return bytes;
}

void pace_after_collection(uint64_t live, uint64_t filled_before) {
    uint64_t before = mm.live_at_last + mm.since_collect;
    bool productive = before > live && (before - live) * 2 >= mm.since_collect;
    mm.collect_budget = std::max(PACE_FLOOR, productive ? live / PACE_SHARE + PACE_FLOOR / 2 : live);
    mm.live_at_last = live;
    mm.since_collect = 0;
    // Spare frames keep room for the next cycle's budget and a floor more, or for the fill
    // that came back at least twice in the last few cycles: a program whose heap swings
    // between sizes would otherwise give back and fault in again the same frames every few
    // collections, while a one-time peak is given back at once.
    uint64_t* filled = mm.recent_filled;
    std::copy_backward(filled, filled + RECENT_CYCLES - 1, filled + RECENT_CYCLES);
    filled[0] = filled_before;
    uint64_t top[2] = {0, 0};
    for (uint32_t i = 0; i < RECENT_CYCLES; i++) {
        if (filled[i] > top[0]) {
            top[1] = top[0];
            top[0] = filled[i];
        } else if (filled[i] > top[1]) {
            top[1] = filled[i];
        }
    }
    uint64_t in_use = heap_in_use() - big_bytes();
    trim_spare_frames(std::max(mm.collect_budget + PACE_FLOOR, top[1] > in_use ? top[1] - in_use : 0));
}

namespace {

// alloc_virtual, or null when the system refuses.
void* map_virtual(uint64_t size, bool exec, bool huge) {
    uint64_t bytes = align_up(size + VIRTUAL_PREFIX, vmem::PAGE);
    auto* p = static_cast<uint8_t*>(vmem::map(bytes, exec, huge));
    if (!p) return nullptr;
    mm.total += bytes; // only what was granted
    *reinterpret_cast<uint64_t*>(p) = bytes;
    return p + VIRTUAL_PREFIX;
}

} // namespace

void* alloc_virtual(uint64_t size, bool exec, bool huge) {
    void* p = map_virtual(size, exec, huge);
    if (!p) out_of_memory();
    return p;
}

bool release_reserve() {
    if (!slices_held) return false;
    slices_held--;
    vmem::unmap(slice_blocks[slices_held], SLICE_BYTES);
    return true;
}

void keep_reserve() {
    slices_wanted = RESERVE_SLICES;
    renew_reserve();
}

void renew_reserve() {
    if (raising) return; // the raise lives on it
    while (slices_held < slices_wanted && live_node_frames + slices_held < node_frames) {
        void* p = vmem::reserve(SLICE_BYTES);
        if (!p && mm.spare_series_frames) { // spares are memory held for nothing but speed
            trim_spare_frames(mm.spare_bytes - mm.spare_series_frames->size);
            continue;
        }
        if (!p) return;
        slice_blocks[slices_held++] = p;
    }
}

bool reserve_held() { return slices_held == RESERVE_SLICES; }

void free_virtual(void* p) {
    uint8_t* block = static_cast<uint8_t*>(p) - VIRTUAL_PREFIX;
    uint64_t bytes = *reinterpret_cast<uint64_t*>(block);
    if (!vmem::unmap(block, bytes)) out_of_memory();
    mm.total -= bytes;
}

void retire_unmanaged(series_buffer* b) {
    unmanaged.erase(std::find(unmanaged.begin(), unmanaged.end(), b));
    retired.push_back(b);
}

void for_each_unmanaged(void (*fn)(series_buffer* b)) {
    for (series_buffer* b : unmanaged) fn(b);
}

void track_unmanaged(series_buffer* b) { unmanaged.push_back(b); }

void free_retired() {
    for (series_buffer* b : retired) std::free(b);
    retired.clear();
}

void fill(uint8_t* start, uint8_t* end, uint8_t byte) {
    if (end > start) std::memset(start, byte, end - start);
}

// {== Node frames

namespace {

// new_node_frame, or null when the node range (less the reserve, while held) is used up or
// the system refuses the pages.
node_frame* try_new_node_frame(uint32_t slots) {
    ZYL_ASSERT(slots >= 1 && slots <= NODE_FRAME_STRIDE);
    if (live_node_frames + slices_held >= node_frames) return nullptr;
    uint32_t index = 0;
    while (index < node_frames && frame_headers[index].live) index++;
    ZYL_ASSERT(index < node_frames);
    node_frame* f = &frame_headers[index];
    *f = node_frame{};
    f->index = index;
    uint64_t bytes = node_frame_bytes(slots);
    uint64_t start = uint64_t(index) * NODE_FRAME_STRIDE * 8, length = align_up(uint64_t(slots) * 8, vmem::PAGE);
    for (uint64_t s = start / vmem::HUGE_PAGE; s <= (start + length - 1) / vmem::HUGE_PAGE; s++) {
        if (span_committed[s]) continue;
        if (!vmem::commit(node_range + s * vmem::HUGE_PAGE, vmem::HUGE_PAGE, s > 0)) return nullptr;
        if (s == 0) vmem::small_pages(node_range, vmem::HUGE_PAGE); // where huge pages come unasked
        span_committed[s] = true;
    }
    if (slots_decommitted[index]) {
        if (!vmem::commit(frame_slots(f), length)) return nullptr;
        slots_decommitted[index] = false;
    }
    mm.total += bytes;
    live_node_frames++;
    f->live = true;
    f->slot_count = slots;
    f->cycle = collector::gc.cycles;
    f->free_head = 0; // every slot is fresh: handed out in address order
    f->fresh = 0;
    f->prev = mm.last_node_frame;
    (mm.last_node_frame ? mm.last_node_frame->next : mm.first_node_frame) = f;
    mm.last_node_frame = f;
    if (!mm.current_node_frame) mm.current_node_frame = f;
    return f;
}

} // namespace

node_frame* new_node_frame(uint32_t slots) {
    node_frame* f = try_new_node_frame(slots);
    if (!f) out_of_memory();
    return f;
}

void free_node_frame(node_frame* f) {
    unlink_node_frame(f);
    vmem::decommit(frame_slots(f), align_up(uint64_t(f->slot_count) * 8, vmem::PAGE));
    slots_decommitted[f->index] = true;
    mm.total -= node_frame_bytes(f->slot_count);
    live_node_frames--;
    f->live = false;
}

node_frame* frame_of(node_id n) {
    node_frame* f = &frame_headers[(n - 1) / NODE_FRAME_STRIDE];
    ZYL_ASSERT(f->live && (n - first_id(f)) < f->slot_count);
    return f;
}

namespace {

inline bool has_free(const node_frame* f) { return f->free_head || f->fresh < f->slot_count; }

// The current node frame is full: the first one with a free slot becomes current. When none
// has one and no frame can be made, a collection runs if [may_collect] (no buffer waits for
// its node) and the search is made again.
[[gnu::noinline]] node_frame* next_node_frame(bool may_collect) {
    for (bool collected = false;; collected = true) {
        node_frame* f = mm.first_node_frame;
        while (f && (!has_free(f) || f->release)) f = f->next;
        if (!f) f = try_new_node_frame(NODE_FRAME_SLOTS);
        if (f) {
            mm.current_node_frame = f;
            return f;
        }
        if (collected || !may_collect || !collect_for_refusal()) out_of_memory();
    }
}

// Makes sure that take_node has a slot at hand without making a node frame: the collection
// that a full node range calls for cannot run once a buffer waits for its node.
ZYL_INLINE void node_at_hand() {
    node_frame* f = mm.current_node_frame;
    if (!f || !has_free(f)) [[unlikely]] next_node_frame(true);
}

// alloc_node, inlined into series::alloc, which every series allocation takes. A collection
// here would take a buffer that waits for this node for garbage: none runs.
ZYL_INLINE node_id take_node() {
    node_frame* f = mm.current_node_frame;
    if (!f || !has_free(f)) [[unlikely]] f = next_node_frame(false);
    f->used++;
    if (!f->free_head) return first_id(f) + f->fresh++; // a fresh slot is still 0
    node_id n = f->free_head;
    uint64_t* s = slot_of(n);
    f->free_head = static_cast<node_id>(*s >> 1);
    *s = 0;
    return n;
}

} // namespace

node_id alloc_node() { return take_node(); }

void sweep_node_frames() {
    bool chosen = false;
    node_frame* f = mm.first_node_frame;
    while (f) {
        node_frame* next = f->next;
        if (f->used == 0 || f->release) {
            free_node_frame(f);
        } else {
            if (!chosen && f->used < f->slot_count) {
                mm.current_node_frame = f;
                chosen = true;
            }
            f->history = (f->history << 1) | (f->used == f->used_at_last ? 1 : 0);
            f->used_at_last = f->used;
        }
        f = next;
    }
}

// }==
// {== Series frames

// See new_series_frame.
constexpr uint64_t HUGE_FRAMES_BELOW = uint64_t(64) << 20;

series_frame* try_new_series_frame() {
    uint32_t size = mm.next_frame_size;
    if (series_frame* f = mm.spare_series_frames; f && size == mm.max_frame_size) {
        mm.spare_series_frames = f->next;
        mm.spare_bytes -= f->size;
        f->heap = f->data();
        insert_series_frame(f);
        return f;
    }
    // A full-size frame is one huge page while the process holds less than HUGE_FRAMES_BELOW:
    // the system then mostly has free 2 MB blocks at hand, and one faults in at 0.1 ms. A
    // program that goes on taking frames drains that stock, and a huge page the system must
    // take back (from the host, on a virtual machine) costs 1 to 3 ms: 800,000 objects paid
    // from 0.05 to 0.6 s of system time by luck. Past the mark, small pages cost a steady
    // 0.2 ms a frame. The first, smaller frame has small pages: start-up fills 800 KB of it.
    bool huge = size == mm.max_frame_size && mm.total < HUGE_FRAMES_BELOW;
    auto* f = static_cast<series_frame*>(map_virtual(size + sizeof(series_frame), false, huge));
    if (!f) return nullptr;
    mm.next_frame_size = std::min(size * 2, mm.max_frame_size);
    f->size = size + sizeof(series_frame);
    f->heap = f->data();
    f->end = f->data() + size;
    insert_series_frame(f);
    return f;
}

series_frame* new_series_frame() {
    series_frame* f = try_new_series_frame();
    if (!f) out_of_memory();
    return f;
}

series_frame* frame_after_refusal(uint64_t bytes) {
    if (collect_for_refusal()) {
        if (series_frame* f = find_series_frame(bytes)) return f;
        if (series_frame* f = try_new_series_frame()) return f;
    }
    out_of_memory();
}

void free_series_frame(series_frame* f) {
    (f->prev ? f->prev->next : mm.first_series_frame) = f->next;
    (f->next ? f->next->prev : mm.last_series_frame) = f->prev;
    if (mm.current_series_frame == f) mm.current_series_frame = mm.last_series_frame;
    free_virtual(f);
}

void spare_series_frame(series_frame* f) {
    if (uint64_t(f->end - f->data()) != mm.max_frame_size) return free_series_frame(f);
    (f->prev ? f->prev->next : mm.first_series_frame) = f->next;
    (f->next ? f->next->prev : mm.last_series_frame) = f->prev;
    if (mm.current_series_frame == f) mm.current_series_frame = mm.last_series_frame;
    f->prev = nullptr;
    f->next = mm.spare_series_frames;
    mm.spare_series_frames = f;
    mm.spare_bytes += f->size;
}

void trim_spare_frames(uint64_t keep) {
    while (mm.spare_bytes > keep) {
        series_frame* f = mm.spare_series_frames;
        mm.spare_series_frames = f->next;
        mm.spare_bytes -= f->size;
        free_virtual(f);
    }
}

series_frame* find_series_frame(uint64_t bytes) {
    for (series_frame* f = mm.first_series_frame; f; f = f->next)
        if (f->heap + bytes < f->end) return f;
    return nullptr;
}

// }==
// {== Big frames

namespace {

// The virtual block of a big frame: its first word holds the bytes committed.
uint8_t* block_of(big_frame* f) { return reinterpret_cast<uint8_t*>(f) - VIRTUAL_PREFIX; }

uint64_t big_block_bytes(uint64_t bytes) { return align_up(bytes + sizeof(big_frame) + VIRTUAL_PREFIX, vmem::PAGE); }

// alloc_big, or null when the system refuses the block.
series_buffer* try_alloc_big(uint64_t bytes, uint64_t room) {
    big_frame* f;
    uint64_t block = align_up(big_block_bytes(bytes), vmem::HUGE_PAGE); // see grow_big
    uint64_t reserved = room > bytes ? align_up(big_block_bytes(room), vmem::HUGE_PAGE) : 0;
    // Under an address-space limit the room to grow in shrinks to what can be had; at worst
    // the buffer gets none and moves when it grows.
    uint8_t* p = nullptr;
    for (; reserved > block; reserved = align_up(reserved / 2, vmem::HUGE_PAGE))
        if ((p = static_cast<uint8_t*>(vmem::reserve_huge(reserved)))) break;
    if (!p) reserved = 0;
    if (reserved) {
        if (!vmem::commit(p, block, true)) {
            vmem::unmap(p, reserved);
            return nullptr;
        }
        mm.total += block;
        *reinterpret_cast<uint64_t*>(p) = block;
        f = reinterpret_cast<big_frame*>(p + VIRTUAL_PREFIX);
    } else if (!(f = static_cast<big_frame*>(map_virtual(bytes + sizeof(big_frame), false, true)))) {
        return nullptr;
    }
    f->next = nullptr;
    f->room = reserved;
    f->requested = bytes;
    big_frame** link = &mm.first_big_frame;
    while (*link) link = &(*link)->next;
    *link = f;
    return f->buffer();
}

} // namespace

series_buffer* alloc_big(uint64_t bytes, uint64_t room) {
    series_buffer* b = try_alloc_big(bytes, room);
    if (!b && collect_for_refusal()) b = try_alloc_big(bytes, room);
    if (!b) out_of_memory();
    return b;
}

void free_big(series_buffer* b) {
    big_frame* f = reinterpret_cast<big_frame*>(b) - 1;
    big_frame** link = &mm.first_big_frame;
    while (*link && *link != f) link = &(*link)->next;
    ZYL_ASSERT(*link == f);
    *link = f->next;
    if (!f->room) return free_virtual(f);
    uint64_t committed = *reinterpret_cast<uint64_t*>(block_of(f));
    if (!vmem::unmap(block_of(f), f->room)) out_of_memory();
    mm.total -= committed;
}

bool grow_big(series_buffer* b, uint64_t bytes) {
    big_frame* f = reinterpret_cast<big_frame*>(b) - 1;
    // Whole spans: a small page faulted in past a span's start would keep the rest of that
    // span in small pages too.
    uint64_t need = align_up(big_block_bytes(bytes), vmem::HUGE_PAGE);
    if (need > f->room) return false;
    uint64_t& committed = *reinterpret_cast<uint64_t*>(block_of(f));
    if (need > committed) {
        if (!vmem::commit(block_of(f) + committed, need - committed, true)) out_of_memory();
        mm.total += need - committed;
        committed = need;
    }
    f->requested = bytes;
    return true;
}

void sweep_big_frames() {
    big_frame* f = mm.first_big_frame;
    while (f) {
        big_frame* next = f->next;
        series_buffer* b = f->buffer();
        if (b->flags & SERIES_MARK) {
            b->flags &= ~SERIES_MARK;
        } else {
            if (b->node) collector::queue_free_node(b->node);
            free_big(b);
        }
        f = next;
    }
}

// }==

uint8_t* repeat_fill(uint8_t* dst, uint64_t length, uint64_t count) {
    uint64_t total = length * count;
    if (total == 0) return dst;
    uint64_t filled = length;
    while (filled * 2 <= total) { // double the filled part each time
        std::memcpy(dst + filled, dst, filled);
        filled *= 2;
    }
    std::memcpy(dst + filled, dst, total - filled);
    return dst + total;
}

} // namespace memory

// {== Series buffers

namespace series {

namespace {

// The data-area size for [count] units of [unit] bytes; raises no-memory when it can't exist.
uint64_t data_size(uint64_t count, uint32_t unit) {
    // Two compares, not a 64-bit division by [unit] on every allocation: a count within
    // MAX_BUFFER_BYTES times a unit of at most 16 cannot overflow.
    if (count > MAX_BUFFER_BYTES || count * unit > MAX_BUFFER_BYTES) memory::too_large();
    return align_up(count * unit, 16);
}

// A frame with room for [request] bytes, made or found as the allocation policy says.
ZYL_INLINE series_frame* frame_for(uint64_t request) {
    series_frame* f = mm.current_series_frame;
    if (f && f->heap + request < f->end) return f;
    f = memory::find_series_frame(request);
    if (!f) {
        // Under stress every full frame set still collects, as the stress runs expect.
        // Otherwise a spare frame is filled before the budget's collection: it is memory in
        // hand already, and what it holds waits for the same collection.
        bool spare = mm.spare_series_frames && mm.next_frame_size == mm.max_frame_size;
        if (mm.stress_every || (mm.since_collect >= mm.collect_budget && !spare)) collector::run_from_allocator();
        f = memory::find_series_frame(request);
        if (!f || uint64_t(f->end - f->heap) < FRAME_MIN_FREE) {
            if (request >= mm.next_frame_size) mm.next_frame_size = mm.max_frame_size;
            // A frame with little room still serves when the system refuses a new one.
            if (series_frame* g = memory::try_new_series_frame()) {
                f = g;
            } else if (!f) {
                f = memory::frame_after_refusal(request);
            }
        }
    }
    mm.current_series_frame = f;
    return f;
}

void link(series_buffer* b, node_id n) {
    *memory::slot_of(n) = reinterpret_cast<uint64_t>(b);
    b->node = n;
}

} // namespace

namespace {

// A series that outgrows a frame keeps doubling, as a rule: its big frame reserves address
// space for this many times its size, and the next growths commit pages where it lies
// instead of copying it into fresh memory (touched twice) and leaving the old block to the
// next collection.
constexpr uint64_t BIG_GROWTH_ROOM = 8;

// alloc_buffer; with [GROWING], a big buffer gets room to grow in place: BIG_GROWTH_ROOM
// times its size, or [room] bytes when that is more.
template <bool GROWING>
ZYL_INLINE series_buffer* new_buffer(uint64_t count, uint32_t unit, int32_t offset, uint64_t room = 0) {
    ZYL_ASSERT(unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16);
    uint64_t size = data_size(count, unit);
    uint64_t request = size + BUFFER_OVERHEAD;
    if (mm.stress_every && ++mm.allocations % mm.stress_every == 0) collector::run_from_allocator();
    series_buffer* b;
    uint32_t big = 0;
    mm.since_collect += request;
    if (request >= mm.max_frame_size) {
        if (mm.since_collect >= mm.collect_budget || mm.stress_every) collector::run_from_allocator();
        uint64_t grow_to = std::max(request * BIG_GROWTH_ROOM, room + BUFFER_OVERHEAD);
        b = memory::alloc_big(request, GROWING ? std::min(grow_to, MAX_BUFFER_BYTES + BUFFER_OVERHEAD) : 0);
        big = SERIES_BIG;
    } else {
        series_frame* f = frame_for(request);
        b = reinterpret_cast<series_buffer*>(f->heap);
        f->heap += request;
    }
    b->size = static_cast<uint32_t>(size);
    b->spare = 0;
    b->node = 0;
    b->flags = unit | SERIES_IN_USE | big | SERIES_ALLOCATED;
    if (offset == HEAD_MIDDLE) {
        b->flags |= SERIES_MID_HEAD;
        offset = static_cast<int32_t>((size / 2) & ~uint64_t(15)); // keeps cells aligned
    }
    ZYL_ASSERT(offset >= 0 && uint64_t(offset) <= size);
    b->head = b->tail = b->data() + offset;
    return b;
}

} // namespace

series_buffer* alloc_buffer(uint64_t count, uint32_t unit, int32_t offset) {
    return new_buffer<false>(count, unit, offset);
}

node_id alloc(uint64_t count, uint32_t unit, int32_t offset) {
    memory::node_at_hand();
    series_buffer* b = new_buffer<false>(count, unit, offset); // inline: the common small path
    node_id n = memory::take_node(); // may not move b: node frames are not series frames
    link(b, n);
    return n;
}

// An unmanaged buffer from the heap, not yet linked to a node.
series_buffer* alloc_unmanaged_buffer(uint64_t count, uint32_t unit, int32_t offset) {
    uint64_t size = data_size(count, unit);
    // calloc: the heap's 16-byte alignment is enough, and big buffers (the evaluation stacks)
    // come as fresh pages that need no clearing and are only touched when used.
    auto* b = static_cast<series_buffer*>(std::calloc(1, size + BUFFER_OVERHEAD));
    if (!b) runtime_error(RT_OUT_OF_MEMORY);
    memory::track_unmanaged(b);
    b->size = static_cast<uint32_t>(size);
    b->spare = 0;
    b->node = 0;
    b->flags = unit | SERIES_IN_USE | SERIES_ALLOCATED | SERIES_UNMANAGED;
    ZYL_ASSERT(offset >= 0 && uint64_t(offset) <= size);
    b->head = b->tail = b->data() + offset;
    return b;
}

node_id alloc_unmanaged(uint64_t count, uint32_t unit, int32_t offset) {
    series_buffer* b = alloc_unmanaged_buffer(count, unit, offset);
    link(b, memory::alloc_node());
    return b->node;
}

node_id alloc_cells(uint64_t count) { return alloc(count, 16, 0); }

node_id alloc_cells_unset(uint64_t count) {
    node_id n = alloc(count, 16, 0);
    series_buffer* b = memory::buffer_of(n);
    auto* c = reinterpret_cast<uint32_t*>(b->data());
    for (uint32_t i = 0; i < b->size / 16; i++, c += 4) {
        c[0] = 2; // unset!
        c[1] = c[2] = c[3] = 0;
    }
    return n;
}

node_id alloc_bytes(uint64_t bytes) { return alloc(bytes ? bytes : 16, 1, 0); }

node_id alloc_by_encoding(uint64_t count, uint32_t unit) {
    ZYL_ASSERT(unit == 1 || unit == 2 || unit == 4);
    return alloc(count ? count : 16 / unit, unit, 0);
}

node_id alloc_fill(uint64_t bytes, uint8_t byte) {
    node_id n = alloc_bytes(bytes);
    series_buffer* b = memory::buffer_of(n);
    memory::fill(b->data(), b->end(), byte);
    return n;
}

void set_flags(node_id n, uint32_t mask) { memory::buffer_of(n)->flags |= mask; }

namespace {

// relocate for big buffer [n] when its frame has room for [count] units: the buffer grows
// where it lies, its content (with [keep]) moved to the start of the data area; null when
// there is no room. Counts as an allocation, as a move would.
series_buffer* grow_in_place(node_id n, uint64_t count, bool keep) {
    series_buffer* b = memory::buffer_of(n);
    uint64_t size = data_size(count, b->unit());
    uint64_t request = size + BUFFER_OVERHEAD;
    const big_frame* f = reinterpret_cast<const big_frame*>(b) - 1;
    if (!f->room) return nullptr;
    uint64_t before = f->requested;
    if (!memory::grow_big(b, request)) return nullptr;
    if (mm.stress_every && ++mm.allocations % mm.stress_every == 0) collector::run_from_allocator();
    if (request > before) mm.since_collect += request - before;
    b = memory::buffer_of(n); // big buffers do not move, but nothing is assumed
    uint64_t used = b->used_bytes();
    if (keep && b->head != b->data()) std::memmove(b->data(), b->head, used);
    b->size = static_cast<uint32_t>(size);
    b->flags &= ~SERIES_MID_HEAD;
    b->head = b->data();
    b->tail = b->head + used;
    return b;
}

// Moves [n] to a new buffer of [size] bytes (see expand_buffer), copying the content when
// [keep] is set; a new big buffer gets room to grow to [room] bytes at least. The old buffer
// is abandoned: a frame buffer stays until its frame is compacted, a heap buffer is retired
// and freed at the next collection.
series_buffer* relocate(node_id n, uint64_t size, bool keep, uint64_t room = 0) {
    // Pointers into the root block are kept for the whole run: it may fill, never move.
    if (n == collector::gc.root_block && collector::gc.root_fixed)
        runtime_error(RT_ASSERTION, __builtin_return_address(0));
    series_buffer* old = memory::buffer_of(n);
    uint32_t unit = old->unit();
    uint64_t used = old->used_bytes();
    // A zero request doubles; an empty buffer still grows.
    if (size == 0) size = std::max<uint64_t>(uint64_t(old->size) * 2, 16);
    if (size < used) size = used;
    uint64_t count = (size + unit - 1) / unit;
    if (old->flags & SERIES_BIG) {
        if (series_buffer* b = grow_in_place(n, count, keep)) return b;
    }
    bool unmanaged = old->flags & SERIES_UNMANAGED;
    series_buffer* b = unmanaged ? alloc_unmanaged_buffer(count, unit, 0) : new_buffer<true>(count, unit, 0, room);
    old = memory::buffer_of(n); // the allocation may have moved it
    b->flags = (old->flags & ~(SERIES_MID_HEAD | SERIES_BIG)) | (b->flags & SERIES_BIG);
    if (keep) std::memcpy(b->head, old->head, used);
    b->tail = b->head + used;
    link(b, n);
    old->node = 0;
    old->flags &= ~SERIES_IN_USE;
    if (unmanaged) memory::retire_unmanaged(old);
    return b;
}

} // namespace

series_buffer* expand_buffer(node_id n, uint64_t size) { return relocate(n, size, false); }

series_buffer* expand(node_id n, uint64_t size) { return relocate(n, size, true); }

series_buffer* expand_within(node_id n, uint64_t size, uint64_t room) { return relocate(n, size, true, room); }

series_buffer* tail_room(node_id n, uint64_t bytes, uint64_t room) {
    series_buffer* b = memory::buffer_of(n);
    if (uint64_t(b->end() - b->tail) >= bytes) return b;
    uint64_t size = std::max(uint64_t(b->used_bytes()) + bytes, 2 * uint64_t(b->size));
    return expand_within(n, std::min(size, room), room);
}

series_buffer* expand_fill(node_id n, uint64_t size, uint8_t byte) {
    uint32_t old_size = memory::buffer_of(n)->size;
    series_buffer* b = expand(n, size);
    memory::fill(b->head + old_size, b->end(), byte);
    return b;
}

node_id copy_buffer(node_id n) { return copy_buffer(n, memory::buffer_of(n)->size); }

node_id copy_buffer(node_id n, uint64_t size) {
    series_buffer* src = memory::buffer_of(n);
    uint32_t used = src->used_bytes();
    node_id c = alloc(std::max<uint64_t>(size, used), 1, 0);
    src = memory::buffer_of(n);
    series_buffer* b = memory::buffer_of(c);
    b->flags = (src->flags & ~SERIES_NOT_COPIED) | (b->flags & SERIES_BIG);
    std::memcpy(b->head, src->head, used);
    b->tail = b->head + used;
    return c;
}

namespace {

// Copies [n] cells from [from] to [to], sixteen bytes a step: the parts are mostly a few
// cells, for which a call of memcpy and memcmp costs more than the copy. With [CHECKED],
// answers whether any differs from the cell at the same place of [expect].
template <bool CHECKED>
ZYL_INLINE bool copy_cells(uint8_t* to, const uint8_t* from, const uint8_t* expect, uint32_t n) {
    const auto* s = reinterpret_cast<const __m128i*>(from);
    const auto* e = reinterpret_cast<const __m128i*>(expect);
    auto* d = reinterpret_cast<__m128i*>(to);
    __m128i differ = _mm_setzero_si128();
    for (uint32_t i = 0; i < n; i++) {
        __m128i v = _mm_loadu_si128(s + i);
        if constexpr (CHECKED) differ = _mm_or_si128(differ, _mm_xor_si128(v, _mm_loadu_si128(e + i)));
        _mm_storeu_si128(d + i, v);
    }
    return CHECKED && _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF;
}

// copy_cell_parts_at_hand, and with [CHECKED] copy_cell_parts_checked. The copies and their
// headers are written past the frame's heap first, each part checked before the next source
// is read; the room and the nodes are taken only once all are made.
template <bool CHECKED>
at_hand copy_parts(const cell_part* parts, uint32_t count, uint64_t bytes, node_id* out, const void* expect_cells) {
    const auto* expect = static_cast<const uint8_t*>(expect_cells);
    series_frame* f = mm.current_series_frame;
    // The test frame_for makes for the last of the one-by-one allocations.
    if (!f || f->heap + bytes >= f->end) return at_hand::no_room;
    // Their nodes too: take_node may not make a node frame while the copies wait for theirs.
    node_frame* nodes = mm.current_node_frame;
    if (!nodes || nodes->slot_count - nodes->used < count) return at_hand::no_room;
    // Under stress, only when none of them is an allocation that stress collects at.
    if (mm.stress_every && mm.allocations % mm.stress_every + count >= mm.stress_every) return at_hand::no_room;
    uint8_t* heap = f->heap;
    for (uint32_t i = 0; i < count; i++) {
        const cell_part& p = parts[i];
        const series_buffer* src = memory::buffer_of(p.source);
        uint32_t size = p.length * 16;
        if constexpr (CHECKED) {
            if (src->used_bytes() != uint64_t(p.from) * 16 + size) return at_hand::changed;
        }
        ZYL_ASSERT(src->unit() == 16 && (uint64_t(p.from) + p.length) * 16 <= src->used_bytes());
        auto* b = reinterpret_cast<series_buffer*>(heap);
        heap += size + BUFFER_OVERHEAD;
        b->size = size;
        b->spare = 0;
        b->flags = src->flags & ~SERIES_NOT_COPIED;
        b->head = b->data();
        b->tail = b->head + size;
        if (copy_cells<CHECKED>(b->head, src->head + uint64_t(p.from) * 16, expect, p.length))
            return at_hand::changed;
        if constexpr (CHECKED) expect += size;
    }
    ZYL_ASSERT(heap == f->heap + bytes);
    if (mm.stress_every) mm.allocations += count;
    mm.since_collect += bytes;
    heap = f->heap;
    f->heap += bytes;
    for (uint32_t i = 0; i < count; i++) {
        auto* b = reinterpret_cast<series_buffer*>(heap);
        heap += b->size + BUFFER_OVERHEAD;
        node_id n = memory::take_node(); // node frames are not series frames: b stays
        link(b, n);
        out[i] = n;
    }
    return at_hand::made;
}

} // namespace

bool copy_cell_parts_at_hand(const cell_part* parts, uint32_t count, uint64_t bytes, node_id* out) {
    return copy_parts<false>(parts, count, bytes, out, nullptr) == at_hand::made;
}

at_hand copy_cell_parts_checked(const cell_part* parts, uint32_t count, uint64_t bytes, const void* expect,
                                node_id* out) {
    return copy_parts<true>(parts, count, bytes, out, expect);
}

} // namespace series

// }==

} // namespace zyl
