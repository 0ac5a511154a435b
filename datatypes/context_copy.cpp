// datatypes/context_copy.cpp: copies of bound bodies made again from a record of an earlier
// copy. Each object made from a prototype re-makes the prototype's functions from the same
// body blocks, so the first walks of a body are recorded: its blocks in the order the walk
// copies them, their cells, and which words went to which of the two contexts. A later copy
// of the same body into contexts of the same words checks that the blocks still hold exactly
// those cells, then only allocates, copies and patches: no walk, no bind map.
//
// The walk's result depends only on the cells of the blocks it reaches, on the words of the
// two contexts and on the cycle stack (empty here), so a copy made from a record whose
// blocks and word lists compare equal is the copy the walk would make. The record stores no
// reference the collector sees: its nodes are checked in the order the walk reaches them,
// so each one is known live (held by a cell that was just compared) before it is read.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "eval/stack.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/values.h"

namespace zyl::context {

// {== Internal functions

namespace {

// The words of a context when a record was made: the symbol and slot of each, and the stamp
// of the list.
struct words_snapshot {
    std::vector<uint64_t> keys;
    uint32_t stamp = 0;
};

// A block of a recorded body, parents before children, in the order the walk copies them.
struct record_block {
    node_id source;
    uint32_t from;    // the index copied from
    uint32_t length;  // the source's cells
    uint32_t parent;  // the block whose copy holds this one's (none for the first)
    uint32_t at;      // the parent's cell that holds it
    uint32_t cells;   // the first of its cells in the record
    uint32_t patches; // its first patch; its last is before the next block's first
    uint32_t data;    // where its copy's cells start in a run of copies made at once
    uint32_t holder;  // where the parent's cell that holds it is in such a run
};

// A word cell of a copy that the walk bound to one of the two contexts, at slot [index].
struct record_patch {
    uint32_t at;
    uint32_t index;
    bool inner;
    uint32_t run_at; // where the cell is in a run of copies made at once
};

// Where a recorded block's buffer was, and its data area's bytes.
struct span_block {
    uintptr_t at;
    node_id node;
    uint32_t size;
};

// After this many records of one body that no later copy could use, the body is walked.
constexpr uint32_t MAX_REBUILDS = 4;

struct body_record {
    node_id body = 0;
    bool usable = false;
    uint32_t builds = 0;
    uint32_t depth = 0; // the most blocks nested in one another below the first
    std::vector<record_block> blocks;
    std::vector<series::cell_part> parts; // what each block's copy takes, by block
    uint64_t bytes = 0;                    // the copies' frame bytes
    std::vector<cell> cells;
    std::vector<record_patch> patches;
    words_snapshot outer_words, inner_words;
    // Untouched copies of the blocks as recorded, the parents' cells holding the children's
    // copies (0 until copy_bound_top wants them): the nested blocks of the tops it makes.
    // Nothing but those tops holds them, so they keep the recorded cells.
    node_id kept = 0;
    // When the blocks' buffers lay one after another when last checked, their bytes then,
    // headers included, from [span_at] on: see same_span. 0 when not taken.
    uintptr_t span_at = 0;
    std::vector<span_block> span_blocks;
    std::vector<cell> span;
};

constexpr uint32_t N_RECORDS = 8; // bodies recorded at once
constexpr uint32_t N_SEEN = 16;   // bodies copied once, recorded when copied again

body_record records[N_RECORDS];
uint32_t next_record = 0;
node_id seen[N_SEEN];
uint32_t next_seen = 0;
std::vector<node_id> made; // the copies of one replay, by block

inline uint32_t cell_count(node_id n) {
    return memory::buffer_of(n)->used_bytes() / static_cast<uint32_t>(sizeof(cell));
}

// The symbol and slot of word-list entry [w], read as one.
inline uint64_t word_key(const cell& w) {
    uint64_t k;
    std::memcpy(&k, &w.w2, sizeof k);
    return k;
}

void snapshot_words(node_id ctx, words_snapshot& out) {
    out.stamp = words_stamp(ctx);
    uint32_t n = word_count(ctx);
    const cell* w = word_at(ctx, 0);
    out.keys.resize(n);
    for (uint32_t i = 0; i < n; i++) out.keys[i] = word_key(w[i]);
}

// Whether [ctx] holds the words of [words]: at once when it has their stamp (objects made
// from one prototype and their functions' contexts do), else compared word by word.
bool same_words(node_id ctx, const words_snapshot& words) {
    if (cell_of(ctx)->w3 == words.stamp && words.stamp != 0) return true;
    const series_buffer* b = memory::buffer_of(words_of(ctx));
    if (b->used_bytes() != words.keys.size() * sizeof(cell)) return false;
    const auto* w = reinterpret_cast<const cell*>(b->head);
    const uint64_t* k = words.keys.data();
    size_t n = words.keys.size(), i = 0;
    // Four words a round, into two sums: the loop is most of what a recorded copy checks.
    uint64_t differ = 0, differ2 = 0;
    for (; i + 4 <= n; i += 4) {
        differ |= (word_key(w[i]) ^ k[i]) | (word_key(w[i + 1]) ^ k[i + 1]);
        differ2 |= (word_key(w[i + 2]) ^ k[i + 2]) | (word_key(w[i + 3]) ^ k[i + 3]);
    }
    for (; i < n; i++) differ |= word_key(w[i]) ^ k[i];
    return (differ | differ2) == 0;
}

// Whether every block of [r] still holds its recorded cells, parents checked first.
bool same_source(const body_record& r) {
    for (const record_block& b : r.blocks) {
        const series_buffer* sb = memory::buffer_of(b.source);
        if (sb->used_bytes() != uint64_t(b.length) * sizeof(cell)) return false;
        if (std::memcmp(sb->head + uint64_t(b.from) * sizeof(cell), r.cells.data() + b.cells,
                        uint64_t(b.length - b.from) * sizeof(cell)) != 0)
            return false;
    }
    return true;
}

// Notes the bytes of [r]'s blocks, which hold the recorded cells, when their buffers lie one
// after another in the walk's order with their nodes in the body's node frame; else none.
void take_span(body_record& r) {
    r.span_at = 0;
    node_id body = r.blocks[0].source;
    auto start = reinterpret_cast<uintptr_t>(memory::buffer_of(body)), end = start;
    r.span_blocks.clear();
    for (const record_block& b : r.blocks) {
        const series_buffer* sb = memory::buffer_of(b.source);
        if (reinterpret_cast<uintptr_t>(sb) != end ||
            (b.source - 1) / NODE_FRAME_STRIDE != (body - 1) / NODE_FRAME_STRIDE)
            return;
        r.span_blocks.push_back({end, b.source, sb->size});
        end += BUFFER_OVERHEAD + sb->size;
    }
    if ((end - start) % sizeof(cell) != 0) return;
    r.span.resize((end - start) / sizeof(cell));
    std::memcpy(r.span.data(), reinterpret_cast<const void*>(start), end - start);
    r.span_at = start;
}

// Whether [r]'s blocks still hold the bytes take_span noted, and so the recorded cells. The
// body is live, so the slots of its node frame can be read; a node whose slot still points
// at the same place, of the same size, is a live buffer there, so the noted bytes lie in
// live buffers. Equal bytes then mean the same heads, tails and cells in each block.
bool same_span(const body_record& r) {
    if (!r.span_at) return false;
    for (const span_block& b : r.span_blocks)
        if (*memory::slot_of(b.node) != b.at ||
            reinterpret_cast<const series_buffer*>(b.at)->size != b.size)
            return false;
    return std::memcmp(reinterpret_cast<const void*>(r.span_at), r.span.data(),
                       r.span.size() * sizeof(cell)) == 0;
}

inline bool is_bound_word(uint8_t t) {
    return t == T_word || t == T_set_word || t == T_lit_word || t == T_get_word ||
           t == T_refinement;
}

inline bool is_walked_block(uint8_t t) {
    return t == T_block || t == T_paren || (t >= T_path && t <= T_get_path);
}

// Records block [source] from [from] and its copy [copy], then the blocks inside: false when
// the walk did something to a cell that the record cannot replay (copied a text, say).
bool add_block(body_record& r, node_id source, uint32_t from, node_id copy, uint32_t parent,
               uint32_t at, uint32_t depth, node_id outer, node_id inner) {
    r.depth = std::max(r.depth, depth);
    uint32_t length = cell_count(source);
    uint32_t n = length - from;
    if (cell_count(copy) != n) return false;
    auto k = static_cast<uint32_t>(r.blocks.size());
    // Copies made at once lie one after another, each its header and then its cells.
    auto data = static_cast<uint32_t>(r.bytes + BUFFER_OVERHEAD);
    uint32_t holder = k ? r.blocks[parent].data + at * uint32_t(sizeof(cell)) : 0;
    r.blocks.push_back({source, from, length, parent, at, static_cast<uint32_t>(r.cells.size()),
                        static_cast<uint32_t>(r.patches.size()), data, holder});
    const cell* s = block::cells_of(source) + from;
    const cell* c = block::cells_of(copy);
    r.cells.insert(r.cells.end(), s, s + n);
    r.parts.push_back({source, from, n});
    r.bytes += series::cell_copy_bytes(n);
    // A cell the walk left as it was is copied as it is; a word it bound is patched.
    for (uint32_t i = 0; i < n; i++) {
        if (std::memcmp(s + i, c + i, sizeof(cell)) == 0) continue;
        uint8_t t = s[i].type();
        if (is_walked_block(t)) continue;
        if (!is_bound_word(t) || c[i].header != s[i].header || c[i].w2 != s[i].w2 ||
            (c[i].w1 != outer && c[i].w1 != inner))
            return false;
        r.patches.push_back({i, c[i].w3, c[i].w1 == inner, data + i * uint32_t(sizeof(cell))});
    }
    for (uint32_t i = 0; i < n; i++) {
        if (!is_walked_block(s[i].type()) || std::memcmp(s + i, c + i, sizeof(cell)) == 0) continue;
        if (c[i].header != s[i].header || c[i].w1 != 0 || c[i].w3 != 0 || c[i].w2 == s[i].w2)
            return false;
        uint32_t nested = std::min(s[i].w1, cell_count(s[i].w2));
        if (!add_block(r, s[i].w2, nested, c[i].w2, k, i, depth + 1, outer, inner)) return false;
        // No allocation happens while recording: the cell pointers stay valid.
    }
    return true;
}

// The kept copies of every record, marked in each collection.
void mark_kept() {
    for (const body_record& r : records)
        if (r.kept) collector::mark_series_cells(r.kept);
}

// Makes [r]'s kept copies from its blocks, which hold the recorded cells: each block from its
// recorded index, held by its parent's copy before the next is made.
void make_kept(body_record& r) {
    const record_block* blocks = r.blocks.data();
    auto n = static_cast<uint32_t>(r.blocks.size());
    if (made.size() < n) made.resize(n);
    for (uint32_t k = 0; k < n; k++) {
        const record_block& b = blocks[k];
        node_id c = made[k] = series::copy_part(b.source, b.from, b.length - b.from);
        if (k == 0) {
            r.kept = c;
            continue;
        }
        cell& holder = block::cells_of(made[b.parent])[b.at];
        holder.w1 = holder.w3 = 0;
        holder.w2 = c;
    }
}

body_record* find_record(node_id body) {
    for (body_record& r : records)
        if (r.body == body) return &r;
    return nullptr;
}

// The copies [r] describes, made into [block] (a stack cell) for [outer] and [inner]: false,
// making nothing, when a block of the body no longer holds its recorded cells.
bool replay(const body_record& r, cell* block, node_id outer, node_id inner) {
    auto n = static_cast<uint32_t>(r.blocks.size());
    if (made.size() < n) made.resize(n);
    // Read through locals: the cells written below cannot then be taken to alias the record.
    const record_block* blocks = r.blocks.data();
    node_id* ids = made.data();
    // Mostly all the copies fit where the next allocation would go, and are made at once,
    // checked as they are copied; else one at a time, each held before the next allocation
    // may collect.
    series::at_hand made_all = series::copy_cell_parts_checked(r.parts.data(), n, r.bytes, r.cells.data(), ids);
    if (made_all == series::at_hand::changed) return false;
    if (made_all == series::at_hand::made) {
        auto* run = reinterpret_cast<uint8_t*>(memory::buffer_of(ids[0]));
        const node_id contexts[2] = {outer, inner};
        for (const record_patch& p : r.patches) {
            auto& w = *reinterpret_cast<cell*>(run + p.run_at);
            w.w1 = contexts[p.inner];
            w.w3 = p.index;
        }
        block->w1 = block->w3 = 0;
        block->w2 = ids[0];
        for (uint32_t k = 1; k < n; k++) {
            auto& holder = *reinterpret_cast<cell*>(run + blocks[k].holder);
            holder.w1 = holder.w3 = 0;
            holder.w2 = ids[k];
        }
        return true;
    }
    if (!same_source(r)) return false;
    const record_patch* patches = r.patches.data();
    const record_patch* patch = patches;
    const record_patch* patches_end = patches + r.patches.size();
    for (uint32_t k = 0; k < n; k++) {
        const record_block& b = blocks[k];
        node_id c = ids[k] = series::copy_part(b.source, b.from, b.length - b.from);
        cell* cells = block::cells_of(c);
        const record_patch* last = k + 1 < n ? patches + blocks[k + 1].patches : patches_end;
        for (; patch < last; patch++) {
            cell& w = cells[patch->at];
            w.w1 = patch->inner ? inner : outer;
            w.w3 = patch->index;
        }
        cell* holder = k == 0 ? block : block::cells_of(ids[b.parent]) + b.at;
        holder->w1 = holder->w3 = 0;
        holder->w2 = c;
    }
    return true;
}

} // namespace

// }==
// {== Recorded copies

bool copy_bound_recorded(cell* block, node_id outer, node_id inner) {
    if (cycles::cs.top != 0) return false;
    const body_record* r = find_record(block->w2);
    if (!r || !r->usable) return false;
    // The walk holds each nested copy on the stack while it makes it: with less room than
    // that, it is the walk that runs, and raises the overflow.
    if (es.end - es.top < static_cast<std::ptrdiff_t>(r->depth)) return false;
    if (std::min(block->w1, cell_count(block->w2)) != r->blocks[0].from) return false;
    if (!same_words(outer, r->outer_words) || !same_words(inner, r->inner_words)) return false;
    return replay(*r, block, outer, inner);
}

bool copy_bound_top(cell* block, node_id outer, node_id inner, uint32_t& depth) {
    if (cycles::cs.top != 0) return false;
    body_record* r = find_record(block->w2);
    if (!r || !r->usable || r->blocks.size() < 2) return false;
    if (es.end - es.top < static_cast<std::ptrdiff_t>(r->depth)) return false;
    if (std::min(block->w1, cell_count(block->w2)) != r->blocks[0].from) return false;
    if (!same_words(outer, r->outer_words) || !same_words(inner, r->inner_words)) return false;
    if (!same_span(*r)) {
        if (!same_source(*r)) return false;
        take_span(*r);
    }
    if (!r->kept) make_kept(*r);
    // The copies may have collected: the record's own nodes are still those it checked.
    const record_block& top = r->blocks[0];
    node_id t = series::copy_part(r->kept, 0, top.length - top.from);
    cell* cells = block::cells_of(t);
    const record_patch* patch = r->patches.data();
    const record_patch* last = patch + r->blocks[1].patches;
    for (; patch < last; patch++) {
        cell& w = cells[patch->at];
        w.w1 = patch->inner ? inner : outer;
        w.w3 = patch->index;
    }
    block->w1 = block->w3 = 0;
    block->w2 = t;
    depth = r->depth;
    return true;
}

void complete_top(const cell* top, node_id outer, uint32_t outer_words, node_id inner,
                  uint32_t inner_words) {
    for (uint32_t i = 0, n = cell_count(top->w2); i < n; i++) {
        cell c = block::cells_of(top->w2)[i];
        if (!is_walked_block(c.type())) continue;
        cell* s = stack::push(&c);
        copy_bound_first(s, outer, outer_words, inner, inner_words);
        block::cells_of(top->w2)[i] = *s; // re-derived: the copy may have moved the top
        stack::pop(1);
    }
}

void note_copy_bound(const cell* source, const cell* copy, node_id outer, node_id inner) {
    if (cycles::cs.top != 0 || outer == inner) return;
    node_id body = source->w2;
    body_record* r = find_record(body);
    if (!r) {
        if (std::find(seen, seen + N_SEEN, body) == seen + N_SEEN) {
            seen[next_seen] = body;
            next_seen = (next_seen + 1) % N_SEEN;
            return;
        }
        r = &records[next_record];
        next_record = (next_record + 1) % N_RECORDS;
        r->body = body;
        r->builds = 0;
        r->kept = 0;
    } else if (r->builds >= MAX_REBUILDS) {
        r->usable = false; // a body that keeps changing is walked each time
        r->kept = 0;
        r->span_at = 0;
        return;
    }
    r->builds++;
    r->kept = 0;
    r->span_at = 0;
    r->blocks.clear();
    r->cells.clear();
    r->patches.clear();
    r->parts.clear();
    r->bytes = 0;
    uint32_t from = std::min(source->w1, cell_count(body));
    r->depth = 0;
    r->usable = add_block(*r, body, from, copy->w2, 0, 0, 0, outer, inner);
    if (!r->usable) {
        r->builds = MAX_REBUILDS;
        return;
    }
    snapshot_words(outer, r->outer_words);
    snapshot_words(inner, r->inner_words);
}

// }==
// {== Recorded binds

namespace {

// A bind of a spec block recorded: what the bind reads of each cell of the block, the words
// of the context, and the cells it bound, with the slot each took.
struct bind_record {
    std::vector<uint64_t> keys; // by cell: see bind_key
    words_snapshot words;
    std::vector<record_patch> patches; // inner unused: every patch binds to the context
};

constexpr uint32_t N_BIND_RECORDS = 8;
bind_record bind_records[N_BIND_RECORDS];
uint32_t next_bind_record = 0;

// What a bind into a context reads of cell [c] of a block of no nested blocks: a word's type
// and symbol (it binds the word when the context has the symbol, and a word! of self's to
// the owner); nothing of any other cell, which it leaves as it is. Blocks, parens, paths and
// hash! values, which it walks, answer UINT64_MAX.
inline uint64_t bind_key(const cell& c) {
    uint8_t t = c.type();
    if (is_bound_word(t)) return uint64_t(t) << 32 | c.w2;
    return is_walked_block(t) || t == T_hash ? UINT64_MAX : 0;
}

// The cells of [block] from its index, and how many.
inline cell* cells_from(const cell* block, uint32_t& count) {
    uint32_t length = cell_count(block->w2);
    uint32_t from = std::min(block->w1, length);
    count = length - from;
    return block::cells_of(block->w2) + from;
}

} // namespace

recorded_bind::recorded_bind(const cell* block, node_id like) {
    if (cycles::cs.top != 0) return; // bind skips a block being walked further up
    uint32_t n;
    const cell* c = cells_from(block, n);
    if (n == 0 || n > MAX_CELLS) return; // an empty spec binds nothing: no record to check
    uint64_t keys[MAX_CELLS];
    for (uint32_t i = 0; i < n; i++)
        if ((keys[i] = bind_key(c[i])) == UINT64_MAX) return;
    for (uint32_t k = 0; k < N_BIND_RECORDS; k++) {
        const bind_record& r = bind_records[k];
        if (r.keys.size() != n || r.words.keys.empty()) continue;
        if (!std::equal(keys, keys + n, r.keys.begin()) || !same_words(like, r.words)) continue;
        record_ = static_cast<int32_t>(k);
        return;
    }
    std::memcpy(cells_, c, n * sizeof(cell));
    count_ = n;
    usable_ = true;
}

void recorded_bind::replay(const cell* block, node_id ctx) const {
    uint32_t n;
    cell* c = cells_from(block, n);
    for (const record_patch& p : bind_records[record_].patches) {
        c[p.at].w1 = ctx;
        c[p.at].w3 = p.index;
    }
}

void recorded_bind::note(const cell* block, node_id ctx) {
    if (!usable_ || cycles::cs.top != 0) return;
    uint32_t n;
    const cell* c = cells_from(block, n);
    if (n != count_) return;
    uint64_t keys[MAX_CELLS];
    record_patch patches[MAX_CELLS];
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const cell& was = cells_[i];
        keys[i] = bind_key(was);
        if (!is_bound_word(was.type())) {
            if (std::memcmp(&was, c + i, sizeof(cell)) != 0) return;
            continue;
        }
        // A word bound to [ctx] before the bind could not be told from one the bind bound.
        if (was.w1 == ctx || c[i].header != was.header || c[i].w2 != was.w2) return;
        if (c[i].w1 == ctx) patches[count++] = {i, c[i].w3, false, 0};
        else if (c[i].w1 != was.w1 || c[i].w3 != was.w3) return;
    }
    bind_record& r = bind_records[next_bind_record];
    r.keys.assign(keys, keys + n);
    r.patches.assign(patches, patches + count);
    snapshot_words(ctx, r.words);
    next_bind_record = (next_bind_record + 1) % N_BIND_RECORDS;
}

void forget_copy_records() {
    for (body_record& r : records) r = body_record{};
    collector::remove_mark_hook(mark_kept);
    collector::add_mark_hook(mark_kept);
    std::fill(seen, seen + N_SEEN, 0);
    next_record = next_seen = 0;
    for (bind_record& r : bind_records) r = bind_record{};
    next_bind_record = 0;
}

// }==

} // namespace zyl::context
