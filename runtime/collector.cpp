// runtime/collector.cpp: the mark-and-compact collector. Phases, in the order a collection
// runs them: roots, mark, compact (with pointer fixes), sweep. Roots and guarantees are in
// runtime/collector.h.
#include "runtime/collector.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datatypes/header_flags.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/extres.h"
#include "runtime/hashtable.h"
#include "runtime/ownership.h"
#include "runtime/platform/vmem.h"

namespace zyl::collector {

void (*image_visit)(node_id handle) = nullptr;

state gc{};

namespace {

constexpr uint8_t POISON = 0xDB; // fills freed frame room under stress

// Cells of marked series that wait to be scanned: an explicit stack, so nesting depth costs
// no machine stack. An entry holds the cells themselves: nothing moves or changes a buffer
// while the mark runs, so the head and tail read when a series is marked still hold when it
// is scanned. A long series is scanned a chunk at a time and what it reaches is marked in
// between, so the stack holds about depth x MARK_CHUNK entries, not one per value that a big
// block reaches.
struct pending_entry {
    const cell* next;
    const cell* end;
};
constexpr uint32_t MARK_CHUNK = 256;
std::vector<pending_entry> pending_store;
pending_entry* pending_base;
pending_entry* pending_top;
pending_entry* pending_limit;

[[gnu::noinline]] void grow_pending() {
    size_t used = pending_top - pending_base;
    // A mark cannot stop halfway: when the heap refuses, the memory reserve is given back for
    // it (and renewed after the collection, where it can be).
    for (;;) {
        try {
            pending_store.resize(std::max<size_t>(1024, pending_store.size() * 2));
            break;
        } catch (const std::bad_alloc&) {
            if (!memory::release_reserve()) runtime_error(RT_OUT_OF_MEMORY);
        }
    }
    pending_base = pending_store.data();
    pending_top = pending_base + used;
    pending_limit = pending_base + pending_store.size();
}

ZYL_INLINE void push_pending(const cell* next, const cell* end) {
    if (pending_top == pending_limit) [[unlikely]] grow_pending();
    *pending_top++ = pending_entry{next, end};
}

// Marks [n] (not 0); when newly marked and it holds cells, queues them. The call-free path
// that marking takes for every series it meets.
ZYL_INLINE bool mark_buffer_and_queue(series_buffer* b) {
    uint32_t flags = b->flags;
    if (flags & SERIES_MARK) return false;
    b->flags = flags | SERIES_MARK;
    if ((flags & SERIES_UNIT_MASK) == sizeof(cell) && b->head != b->tail)
        push_pending(reinterpret_cast<const cell*>(b->head), reinterpret_cast<const cell*>(b->tail));
    return true;
}
ZYL_INLINE bool mark_and_queue(node_id n) { return mark_buffer_and_queue(memory::buffer_of(n)); }

// Blocks that a scan meets are marked a few blocks later, their headers fetched meanwhile:
// the mark would otherwise wait on each header in turn. drain marks what still waits before
// it returns; a scan outside it (mark_values) leaves its blocks to the drain that follows, and
// a weak table's pass that reads a mark too early only makes one more pass.
constexpr uint32_t DEFER_AHEAD = 8;
series_buffer* deferred[DEFER_AHEAD];
uint32_t deferred_at;

ZYL_INLINE void mark_block_later(node_id n) {
    series_buffer* b = memory::buffer_of(n);
    __builtin_prefetch(b);
    series_buffer*& slot = deferred[deferred_at++ % DEFER_AHEAD];
    series_buffer* old = slot;
    slot = b;
    if (old) mark_buffer_and_queue(old);
}

// Marks the blocks that wait; answers whether there were any.
bool mark_deferred() {
    bool any = false;
    for (series_buffer*& slot : deferred) {
        if (!slot) continue;
        mark_buffer_and_queue(slot);
        slot = nullptr;
        any = true;
    }
    return any;
}

enum keep_kind : uint8_t { KEEP_CELL, KEEP_NODE };
struct keep_entry {
    const void* where;
    keep_kind kind;
};
keep_entry keeps[KEEP_CAPACITY];
uint32_t keep_count;

uint8_t** pins[PIN_CAPACITY];
uint32_t pin_count;

// A registered raw pointer, by the address it holds, for the compaction's fixes.
struct pin_entry {
    uint8_t* value;
    uint8_t** slot;
};
std::vector<pin_entry> pin_table;

// {== Mark

// Most cells name a series the mark has reached already (a word's context above all): that
// test is made inline, and so is the marking of one not yet marked.
inline bool unmarked(node_id n) { return n && !(memory::buffer_of(n)->flags & SERIES_MARK); }
ZYL_INLINE void mark_cells_of(node_id n) {
    if (n) mark_and_queue(n);
}
inline void mark_bytes_of(node_id n) {
    if (unmarked(n)) mark_series(n);
}

// Every cell but a word's (words are handled by scan).
ZYL_INLINE void mark_cell(const cell* c) { // one call site: scan's loop
    switch (c->type()) {
    case T_block: case T_paren: case T_path: case T_lit_path: case T_set_path: case T_get_path:
        if (c->w2) mark_block_later(c->w2);
        break;
    case T_string: case T_file: case T_url: case T_tag: case T_email: case T_ref:
        mark_bytes_of(c->w2);
        mark_bytes_of(c->w3); // the cached conversion, when there is one
        break;
    case T_bitset: case T_vector: case T_binary: mark_bytes_of(c->w2); break;
    case T_symbol:
        mark_bytes_of(c->w3);
        mark_bytes_of(c->w2);
        break;
    case T_context:
        if (c->header & CTX_SMALL) {
            mark_cells_of(c->w1); // the word list, without a table
        } else if (c->w1) {
            hashtable::mark(c->w1);
        }
        if (!(c->header & CTX_STACK_VALUES)) mark_cells_of(c->w2);
        break;
    case T_native: case T_action: case T_op: {
        mark_cells_of(c->w2);
        mark_cells_of(c->w3);
        uint32_t source = (c->header & OP_SOURCE_MASK) >> OP_SOURCE_SHIFT;
        if (c->type() == T_op && (source == T_function || source == T_routine))
            mark_cells_of(c->w1);
        break;
    }
    case T_function: case T_routine:
        mark_cells_of(c->w1);
        mark_cells_of(c->w2);
        mark_cells_of(c->w3);
        break;
    case T_object: case T_port:
        mark_cells_of(c->w1);
        mark_bytes_of(c->w3); // the on-set record, when there is one
        break;
    case T_error:
        // A full error's word 1 is its context and word 3 is 0; a bare error's word 1 is its
        // three argument cells and word 3 its message id, which is no node.
        mark_cells_of(c->w1);
        break;
    case T_hash: case T_map:
        mark_cells_of(c->w2);
        if (c->w3) hashtable::mark(c->w3);
        break;
    case T_handle:
        if (static_cast<int32_t>(c->w3) >= 0) extres::mark(static_cast<int32_t>(c->w3));
        break;
    case T_image:
        if (c->w2) {
            mark_bytes_of(c->w2);
            if (image_visit) image_visit(c->w2);
        }
        break;
    case T_event:
        // Owned or a backend record, word 2 is a block node (0: no data).
        if (c->w2) mark_cells_of(c->w2);
        break;
    default: break;
    }
}

// Contexts that this collection's mark has reached, by the low bits of their node ids. Words
// are most of the cells the mark meets, and the words of a body name a few contexts (its
// locals, its object, the global words) over and over: a word whose context is found here
// needs no look at its flags. Cleared as each collection begins.
constexpr uint32_t SEEN_CONTEXTS = 256;
node_id seen_contexts[SEEN_CONTEXTS];

// Words are tested before the dispatch.
ZYL_INLINE void scan(const cell* c, const cell* end) {
    for (; c < end; c++) {
        if (uint8_t(c->type() - T_word) <= T_issue - T_word) {
            node_id context = c->w1;
            node_id& seen = seen_contexts[context % SEEN_CONTEXTS];
            if (seen == context) continue;
            seen = context;
            mark_cells_of(context); // 0: no context
            continue;
        }
        mark_cell(c);
    }
}

void drain() {
    do {
        while (pending_top != pending_base) {
            pending_entry e = *--pending_top;
            if (e.end - e.next > MARK_CHUNK) { // the rest, after what this chunk reaches
                push_pending(e.next + MARK_CHUNK, e.end);
                e.end = e.next + MARK_CHUNK;
            }
            scan(e.next, e.end);
        }
    } while (mark_deferred());
}

// }==
// {== Roots

void mark_stack() {
    if (!stack::ready()) return;
    mark_series(es.arg_series);
    mark_series(es.frame_series);
    mark_values(es.bottom, es.top);
    for (call_frame* f = es.fbottom; f < es.ftop; f++) {
        mark_block(f->context);
        if (!f->func_context) continue;
        mark_block(f->func_context);
        const cell* ctx = reinterpret_cast<cell*>(memory::buffer_of(f->func_context)->head);
        if (f->saved_values && !(ctx->header & CTX_STACK_VALUES)) mark_series_cells(f->saved_values);
    }
}

void mark_keeps() {
    for (uint32_t i = 0; i < keep_count; i++) {
        if (keeps[i].kind == KEEP_CELL) {
            auto* c = static_cast<const cell*>(keeps[i].where);
            mark_values(c, c + 1);
        } else {
            mark_series_cells(*static_cast<const node_id*>(keeps[i].where));
        }
    }
}

// The owner table holds its entries weakly: an entry's owner and word are marked only once
// its series is reached another way, until no pass marks more; dead entries are dropped.
void mark_owner_entries() {
    node_id t = owner::table();
    if (!t) return;
    while (hashtable::mark_live_entries(t)) drain();
}

void sweep_owner_entries() {
    if (node_id t = owner::table()) hashtable::sweep(t);
}

void mark_roots() {
    mark_series_cells(gc.root_block);
    mark_stack();
    mark_keeps();
    for (uint32_t i = 0; i < gc.hook_count; i++)
        if (gc.hooks[i]) gc.hooks[i]();
    drain();
}

// }==
// {== Compact

void build_pin_table() {
    pin_table.reserve(PIN_CAPACITY); // once, at the first collection: never grows after
    pin_table.clear();
    for (uint32_t i = 0; i < pin_count; i++) pin_table.push_back({*pins[i], pins[i]});
    std::sort(pin_table.begin(), pin_table.end(),
              [](const pin_entry& a, const pin_entry& b) { return a.value < b.value; });
}

uint32_t footprint(const series_buffer* b) { return BUFFER_OVERHEAD + b->size; }

// Frees the node of dead buffer [b] when the node still leads to it.
void free_node_of(const series_buffer* b) {
    if (!b->node) return; // abandoned by an expansion
    ZYL_ASSERT(*memory::slot_of(b->node) == reinterpret_cast<uint64_t>(b));
    memory::free_node(b->node);
}

// Moves the run of live buffers [from, from + len) to [to] and fixes what points into it.
void move_run(uint8_t* from, uint64_t len, uint8_t* to) {
    if (from == to) return;
    std::memmove(to, from, len);
    ptrdiff_t d = to - from;
    for (uint8_t* p = to; p < to + len;) {
        auto* b = reinterpret_cast<series_buffer*>(p);
        b->head += d;
        b->tail += d;
        *memory::slot_of(b->node) = reinterpret_cast<uint64_t>(b);
        p += footprint(b);
    }
    // A pointer into the run lies after its first header and may stop at the end of its
    // last data area (a tail, an end of input), which is where the next buffer starts: it
    // belongs to this run, never to the next one.
    auto it = std::upper_bound(pin_table.begin(), pin_table.end(), from,
                               [](uint8_t* v, const pin_entry& e) { return v < e.value; });
    for (; it != pin_table.end() && it->value <= from + len; ++it) *it->slot += d;
}

// What compacting a frame would gain and cost: its dead bytes, and the live bytes after its
// first dead buffer (those that would slide); where its last live buffer ends, and its first
// hole (null when it has none).
struct frame_census {
    uint64_t live;
    uint64_t dead;
    uint64_t after_hole;
    uint8_t* live_end;
    uint8_t* first_hole;
};

// The walks over a frame's buffers follow each header's size, a load that waits on the one
// before it: the lines this far ahead are fetched meanwhile. Two a step, since a buffer
// mostly spans more than one line.
constexpr uint32_t WALK_AHEAD = 2048;
ZYL_INLINE void fetch_ahead(const uint8_t* p) {
    __builtin_prefetch(p + WALK_AHEAD);
    __builtin_prefetch(p + WALK_AHEAD + 64);
}

// Sweeps frame [f] where it lies, in the one pass over its buffers that every frame takes:
// marks are cleared, and each dead buffer gives its node back and becomes a hole with no
// node, like a buffer that an expansion abandoned; a run of dead buffers becomes one hole, so
// that the compaction and later sweeps step over it at once. From here on a buffer of the
// frame is live exactly when it has a node. Answers the frame's census.
frame_census sweep_frame(series_frame* f) {
    frame_census c{0, 0, 0, f->data(), nullptr};
    series_buffer* hole = nullptr; // the hole that ends where the buffer at hand begins
    for (uint8_t* p = f->data(); p < f->heap;) {
        fetch_ahead(p);
        auto* b = reinterpret_cast<series_buffer*>(p);
        uint32_t len = footprint(b);
        p += len;
        if (b->flags & SERIES_MARK) {
            b->flags &= ~SERIES_MARK;
            c.live += len;
            if (c.dead) c.after_hole += len;
            c.live_end = p;
            hole = nullptr;
        } else {
            c.dead += len;
            if (b->node) {
                free_node_of(b);
                b->node = 0;
            }
            if (hole) {
                hole->size += len; // frames are far below 4 GB
            } else {
                hole = b;
                if (!c.first_hole) c.first_hole = p - len;
            }
        }
    }
    return c;
}

// A frame is compacted when sliding its live buffers moves little or gains a fair share of
// what it moves. Otherwise it stays where it is: a sliding compaction would move everything
// above its first hole at every collection, long-lived data included, for a few dead bytes.
// Stress runs compact every frame, so that a raw pointer kept across an allocation is caught.
constexpr uint64_t SMALL_SLIDE = 0x10000; // 64 KB: cheaper to move than to leave a hole
constexpr uint64_t SLIDE_PER_DEAD_BYTE = 8;

bool worth_compacting(const frame_census& c) {
    return mm.stress_every || c.after_hole <= SMALL_SLIDE || c.dead * SLIDE_PER_DEAD_BYTE >= c.after_hole;
}

inline bool live_buffer(const uint8_t* p) { return reinterpret_cast<const series_buffer*>(p)->node != 0; }

// Compacts swept frame [f]: its holes go, live runs slide down in place, or into [prev] while
// it has more than FRAME_MIN_FREE bytes free. Answers whether [f] is empty afterwards.
bool compact_frame(series_frame* prev, series_frame* f, const frame_census& c) {
    uint64_t room = prev ? uint64_t(prev->end - prev->heap) : 0;
    bool moving = room > FRAME_MIN_FREE;
    uint8_t* free_start = c.live ? nullptr : f->data(); // first byte of room, once there is some
    uint8_t* p = c.live ? f->data() : f->heap;          // a frame of holes alone has nothing to move
    if (c.live && !moving) { // the live buffers before the first hole stay where they are
        p = c.first_hole ? c.first_hole : f->heap;
        free_start = c.first_hole;
    }
    while (p < f->heap) {
        fetch_ahead(p);
        if (!live_buffer(p)) {
            if (!free_start) free_start = p;
            p += footprint(reinterpret_cast<series_buffer*>(p));
            continue;
        }
        uint8_t* run = p;
        uint64_t last = 0;
        while (p < f->heap && live_buffer(p) && !(moving && uint64_t(p - run) >= room)) {
            fetch_ahead(p);
            last = footprint(reinterpret_cast<series_buffer*>(p));
            p += last;
        }
        uint64_t len = p - run;
        if (moving && len > room && len - last > 0 && len - last <= room) {
            p -= last; // the last buffer starts the next run
            len -= last;
        }
        if (moving && len <= room) {
            move_run(run, len, prev->heap);
            prev->heap += len;
            room -= len;
            if (room <= FRAME_MIN_FREE) moving = false;
            if (!free_start) free_start = run;
        } else if (free_start) {
            move_run(run, len, free_start);
            free_start += len;
        } else {
            moving = false; // nothing moves: the rest of this frame stays in place
        }
    }
    if (free_start) {
        // Under stress the room given back is scribbled over, so that a raw pointer kept
        // across a collection reads garbage at once instead of a plausible old value.
        if (mm.stress_every) std::memset(free_start, POISON, f->heap - free_start);
        f->heap = free_start;
    }
    return f->heap == f->data();
}

// Compacts or keeps each frame; emptied frames but the last go to the spare frames. Answers
// the bytes of the live buffers.
uint64_t compact_series_frames() {
    build_pin_table();
    uint64_t live = 0;
    series_frame* prev = nullptr;
    series_frame* f = mm.first_series_frame;
    while (f) {
        series_frame* next = f->next;
        frame_census c = sweep_frame(f);
        live += c.live;
        bool empty = false;
        if (worth_compacting(c)) {
            empty = compact_frame(prev, f, c);
        } else {
            f->heap = c.live_end; // dead buffers at its end give their room back
        }
        if (empty && next) {
            memory::spare_series_frame(f); // the last frame of the list stays
        } else {
            prev = f;
        }
        f = next;
    }
    return live;
}

// }==
// {== Move stress
//
// With ZYL_GC_MOVE set beside ZYL_GC_STRESS, a collection copies every live buffer into fresh
// frames and makes the old frames inaccessible for the next QUARANTINE retirements, so a raw
// buffer pointer kept across an allocation faults at its first use instead of reading a
// plausible old value.

constexpr uint32_t QUARANTINE = 32;

struct retired_block {
    uint8_t* start; // the virtual block that held the frame
    uint64_t bytes;
};
retired_block quarantine[QUARANTINE];
uint32_t quarantine_next;

bool moving_everything() {
    static const bool on = std::getenv("ZYL_GC_MOVE") != nullptr;
    return on && mm.stress_every;
}

// Poisons old frame [f], takes its pages away but for the first (which holds the block's
// size), and releases the frame retired QUARANTINE retirements ago.
void retire_frame(series_frame* f) {
    auto* start = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(f) & ~uintptr_t(vmem::PAGE - 1));
    uint64_t bytes = *reinterpret_cast<uint64_t*>(start);
    uint8_t* pages = start + vmem::PAGE;
    std::memset(f->data(), POISON, std::min<uint64_t>(pages - f->data(), f->end - f->data()));
    if (start + bytes > pages) vmem::decommit(pages, start + bytes - pages);
    mm.total -= bytes; // no longer the manager's
    retired_block& old = quarantine[quarantine_next];
    if (old.start) vmem::unmap(old.start, old.bytes);
    old = retired_block{start, bytes};
    quarantine_next = (quarantine_next + 1) % QUARANTINE;
}

// A frame of the new list with room for [bytes].
series_frame* fresh_frame(uint64_t bytes) {
    series_frame* f;
    do {
        f = memory::new_series_frame();
    } while (f->heap + bytes > f->end); // a first frame may be too small for a big buffer
    return f;
}

// Copies every live buffer of the frames into new frames and retires the old ones.
void evacuate_series_frames() {
    build_pin_table();
    series_frame* old = mm.first_series_frame;
    mm.first_series_frame = mm.last_series_frame = mm.current_series_frame = nullptr;
    series_frame* dest = nullptr;
    for (series_frame* f = old; f; f = f->next) {
        for (uint8_t* p = f->data(); p < f->heap;) {
            auto* b = reinterpret_cast<series_buffer*>(p);
            uint64_t len = footprint(b);
            if (b->flags & SERIES_MARK) {
                b->flags &= ~SERIES_MARK;
                if (!dest || dest->heap + len > dest->end) dest = fresh_frame(len);
                move_run(p, len, dest->heap);
                dest->heap += len;
            } else {
                free_node_of(b);
            }
            p += len;
        }
    }
    if (!dest) dest = memory::new_series_frame();
    mm.current_series_frame = dest;
    while (old) {
        series_frame* next = old->next;
        retire_frame(old);
        old = next;
    }
}

// }==
// {== Sweep

void clear_fixed_marks() {
    memory::for_each_unmanaged([](series_buffer* b) { b->flags &= ~SERIES_MARK; });
}

} // namespace

// {== Entry points

bool mark_series(node_id n) {
    if (!n) return false;
    series_buffer* b = memory::buffer_of(n);
    if (b->flags & SERIES_MARK) return false;
    b->flags |= SERIES_MARK;
    return true;
}

bool mark_series_cells(node_id n) { return n && mark_and_queue(n); }

void mark_block(node_id ctx) { mark_series_cells(ctx); }

void mark_values(const cell* first, const cell* end) { scan(first, end); }

void collect() {
    auto start = std::chrono::steady_clock::now();
    gc.collecting = true;
    uint64_t filled_before = memory::heap_in_use() - memory::big_bytes();
    std::fill(std::begin(seen_contexts), std::end(seen_contexts), 0);
    std::fill(std::begin(deferred), std::end(deferred), nullptr); // each drain leaves none
    mark_roots();
    mark_owner_entries();
    extres::sweep();
    sweep_owner_entries();
    uint64_t live; // in series frames, then in all
    if (moving_everything()) {
        evacuate_series_frames();
        live = memory::heap_in_use() - memory::big_bytes();
    } else {
        live = compact_series_frames();
    }
    memory::sweep_big_frames();
    live += memory::big_bytes();
    memory::sweep_node_frames();
    memory::free_retired();
    clear_fixed_marks();
    memory::pace_after_collection(live, filled_before);
    memory::renew_reserve();
    gc.cycles++;
    gc.collecting = false;
    gc.nanos += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void run_from_allocator() {
    if (gc.active && !gc.collecting) collect();
}

void queue_free_node(node_id n) {
    if (n) memory::free_node(n);
}

void add_mark_hook(mark_hook hook) {
    for (uint32_t i = 0; i < gc.hook_count; i++) {
        if (!gc.hooks[i]) {
            gc.hooks[i] = hook;
            return;
        }
    }
    if (gc.hook_count == MAX_MARK_HOOKS) error::raise(error::cat_internal, error::internal_limit_hit);
    gc.hooks[gc.hook_count++] = hook;
}

void remove_mark_hook(mark_hook hook) {
    for (uint32_t i = 0; i < gc.hook_count; i++) {
        if (gc.hooks[i] == hook) {
            gc.hooks[i] = nullptr;
            return;
        }
    }
}

// }==
// {== Guards

namespace {

// Guards past this many raise stack-overflow; the rest of the stack is room for the guards
// that making and throwing that error take.
constexpr uint32_t KEEP_SOFT_LIMIT = KEEP_CAPACITY - 64;
bool keep_overflowing; // the stack-overflow error of a full keep-stack is being raised

void push_keep(const void* where, keep_kind kind) {
    if (keep_count >= KEEP_SOFT_LIMIT && !keep_overflowing) [[unlikely]] {
        struct overflow_scope {
            overflow_scope() { keep_overflowing = true; }
            ~overflow_scope() { keep_overflowing = false; }
        } raising;
        error::raise(error::cat_internal, error::internal_stack_overflow);
    }
    if (keep_count == KEEP_CAPACITY) runtime_error(RT_ASSERTION);
    keeps[keep_count++] = keep_entry{where, kind};
}

} // namespace

keep::keep(const cell* c) { push_keep(c, KEEP_CELL); }
keep::~keep() { keep_count--; }
keep_node::keep_node(const node_id* n) { push_keep(n, KEEP_NODE); }
keep_node::~keep_node() { keep_count--; }

pin::pin(uint8_t** p) {
    if (pin_count == PIN_CAPACITY) runtime_error(RT_ASSERTION);
    pins[pin_count++] = p;
}
pin::~pin() { pin_count--; }

// }==

} // namespace zyl::collector
