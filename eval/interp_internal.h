// eval/interp_internal.h: what the interpreter's units share: the block being walked, the
// interpreter's own roots, the call site record, the spec shapes, reading a word's value, and
// the steps each unit offers the others.
//
// The units: interp.cpp (the walk, expressions and operators: the general route),
// interp_set.cpp (set-words), interp_path.cpp (paths), interp_series_call.cpp (select, pick,
// put and append with no frame), interp_form.cpp (conditionals, case,
// exits and loop passes as forms), interp_call.cpp (calls by the general gathering),
// interp_call_plain.cpp (plain calls, bodies), interp_spec.cpp (call specs), interp_pure.cpp
// and interp_number_call.cpp (calls evaluated with no frame), interp_numbers.h (the inline
// number operators), interp_trace.cpp (the tracer).
//
// Every internal step pushes exactly one cell (its value) and answers the next position; the
// public entries turn that into their push or cell-0 forms. After any step the caller checks
// es.throw_code first: when it is set the stacks were cut by a non-local exit and nothing may
// be popped or read from them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datatypes/cell.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/registry.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "eval/control_internal.h"
#include "eval/fast_paths.h"
#include "eval/interp.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/platform/native_stack.h"

namespace zyl::interp::detail {

// A block being walked. The block stays alive through a root_guard while it is walked.
struct code {
    cell block;           // the block (its node; its index is where a full walk starts)
    uint32_t tail;        // where the walk ends (it also ends at the block's live tail)
    const uint64_t* slot; // the block's node slot (slots never move), null with no block
};

// The cell at position [i] of [c], or null at or past the end of the walk. The address
// holds until the next allocation.
inline const cell* at(const code& c, uint32_t i) {
    if (i >= c.tail) return nullptr;
    auto* b = reinterpret_cast<series_buffer*>(*c.slot);
    const cell* p = reinterpret_cast<const cell*>(b->head) + i;
    return p < reinterpret_cast<const cell*>(b->tail) ? p : nullptr;
}

// The cells of walk [c] as they stand, for several look-ups close together: it holds until
// the next allocation (which may move the buffer), and reads the block's buffer once.
struct window {
    const cell* head;
    uint32_t n; // the walk's end: its tail or the block's live tail, the nearer (at(c, i) is
                // head + i below it, null from it on)
};
ZYL_INLINE window window_of(const code& c) {
    auto* b = reinterpret_cast<series_buffer*>(*c.slot);
    auto live = static_cast<uint32_t>((b->tail - b->head) / sizeof(cell));
    return window{reinterpret_cast<const cell*>(b->head), live < c.tail ? live : c.tail};
}
// The cells of block buffer [b] from its head to its live tail: a paren's window, where the
// walk would end at the tail.
ZYL_INLINE window buffer_window(const series_buffer* b) {
    return window{reinterpret_cast<const cell*>(b->head),
                  static_cast<uint32_t>((b->tail - b->head) / sizeof(cell))};
}

// A walk over [block] (or over nothing when it is null) ending at [tail].
inline code make_code(const cell* block, uint32_t tail) {
    if (!block) return code{none_value, 0, nullptr};
    return code{*block, tail, memory::slot_of(block->w2)};
}

// make_code of the whole of [block] (from its index to its tail), [first] the value at its
// start (null when it is empty), with one read of the block's buffer.
ZYL_INLINE code whole_code(const cell* block, const cell*& first) {
    const uint64_t* slot = memory::slot_of(block->w2);
    auto* b = reinterpret_cast<const series_buffer*>(*slot);
    auto tail = static_cast<uint32_t>((b->tail - b->head) / sizeof(cell));
    first = block->w1 < tail ? reinterpret_cast<const cell*>(b->head) + block->w1 : nullptr;
    return code{*block, tail, slot};
}

// Keeps a copy of [c] alive while the guard lives (unless [when] is false): the interpreter's roots
// hold what it walks or calls that no stack cell holds (a block evaluated for a native, an infix
// operator).
// The interpreter's roots (marked by a collector hook): what a block walk, an infix call, a
// function call, a paren or an inline conditional walks or calls. Parens and conditionals
// take no frame, so there is room for several per frame; the call stack or the native stack
// guard runs out first.
constexpr uint32_t ROOT_CAPACITY = 6 * CALL_STACK_FRAMES + 64;
extern cell roots[ROOT_CAPACITY];
extern cell* root_top; // the next free root: a pointer, so that a push needs no index arithmetic
inline uint32_t root_count() { return static_cast<uint32_t>(root_top - roots); }
[[noreturn]] void roots_overflow();
struct root_guard {
    ZYL_INLINE explicit root_guard(const cell* c, bool when = true) : taken(when) {
        if (!when) return;
        if (root_top == roots + ROOT_CAPACITY) [[unlikely]]
            roots_overflow();
        *root_top++ = *c;
    }
    ZYL_INLINE ~root_guard() {
        if (taken) root_top--;
    }
    bool taken;
    root_guard(const root_guard&) = delete;
    root_guard& operator=(const root_guard&) = delete;
};
// Two root_guards taken together (a paren and the function it calls): one test of the room.
struct root_pair_guard {
    ZYL_INLINE root_pair_guard(const cell* a, const cell* b) {
        if (roots + ROOT_CAPACITY - root_top < 2) [[unlikely]]
            roots_overflow();
        root_top[0] = *a;
        root_top[1] = *b;
        root_top += 2;
    }
    ZYL_INLINE ~root_pair_guard() { root_top -= 2; }
    root_pair_guard(const root_pair_guard&) = delete;
    root_pair_guard& operator=(const root_pair_guard&) = delete;
};
// Whether [frames] frames, [cells] cells and [nroots] roots are free: a path that skips frames
// a call would take asks for them (with room to spare), so that near the stacks' ends the
// call runs and raises the overflow where it always did.
ZYL_INLINE bool room_for(uint32_t frames, uint32_t cells, uint32_t nroots) {
    return es.ftop + frames <= es.fend && es.top + cells <= es.end &&
           root_top + nroots <= roots + ROOT_CAPACITY;
}

// Whether [c] lies outside the evaluation stack's live cells: a block cell there needs a root
// guard while it is walked (natives pass their arguments in the stack, which keeps them).
inline bool off_stack(const cell* c) { return c < es.bottom || c >= es.top; }

// Roots taken and not yet given back (0 between top-level evaluations).
uint32_t root_depth();

// A word cell naming a frame by [symbol], bound to no context.
inline cell frame_word(uint32_t symbol) { return cell{T_word, 0, symbol, word::NO_INDEX}; }
// Frame header [bits] as the current mode pushes them: compiled code leaves out the
// interpreter bit.
inline uint32_t frame_bits(uint32_t bits) { return is.compiled ? bits & ~FRAME_INTERP : bits; }

// Words made once by init.
struct words_t {
    cell event[EVENT_COUNT]; // the event words, by bit number
    cell set_path;           // names the frame of a set-path
    cell case_;              // names case where it runs inline, as its own frame is named
    uint32_t local;          // canonical symbols of local and return (spec keywords)
    uint32_t return_;
    uint32_t exit_; // a branch whose first word is neither return nor exit is walked
    uint32_t callback; // symbol of <interp-callback>
    uint32_t system;   // canonical symbols of the #system issues
    uint32_t system_global;
};
extern words_t words;

// How a call was reached.
struct call_site {
    cell name;        // names the frame: the word of the call, or <anon>
    cell ref;         // what traces show as the call (none when nothing)
    const cell* path; // path whose elements from its index are refinements, or null
    node_id owner;    // context of the object the function was selected from, or 0
    uint32_t mode;    // PATH_* bits of apply
    bool infix;       // the left operand is the last pushed cell
};

// Evaluates the expression at [i] (the value there is [v], read with no allocation since)
// and pushes its value; answers the position after it.
uint32_t expr_from(const code& c, uint32_t i, const cell* v, bool no_infix,
                   bool literal_functions);
// expr_from when events are known to be off (no call since they were tested): the step's
// common form, which tests them only after the calls it makes.
uint32_t expr_plain(const code& c, uint32_t i, const cell* v, bool no_infix,
                    bool literal_functions);
// expr_from of the value at [i], which must be within the walk.
inline uint32_t expr(const code& c, uint32_t i, bool no_infix, bool literal_functions) {
    return expr_from(c, i, at(c, i), no_infix, literal_functions);
}
// The expression at [i] with events tested as each hook comes (expr_plain's other form).
uint32_t expr_traced(const code& c, uint32_t i, const cell* v, bool no_infix,
                     bool literal_functions);
// The set-word step at [i] (name: value, see interp_set.cpp) without its infix continuation;
// EV false when events are known to be off, true when they are tested as each hook comes.
template <bool EV> uint32_t set_word_at(const code& c, uint32_t i);
// The set-word step at [i] with events off, then its infix continuation unless [no_infix].
uint32_t expr_set_word(const code& c, uint32_t i, bool no_infix);
// The set-path step at [i] (path: value).
uint32_t eval_set_path(const code& c, uint32_t i);
// Evaluates paren [paren] as a block in a <body> native frame and pushes its value.
void eval_paren(const cell* paren);
// The walk of a whole block with the interpreter's events: from its start, or ([frame] not
// null) from the step that has just ended at [i] when events came on during it.
void walk_traced(const code& c, cell* slot, call_frame* frame, uint32_t i);
// The walk of a whole block in the current frame: each value goes to [slot] (cell 0 of a
// frame just marked, or the cell above what a frame already holds), the top one above it.
// Events are off as it begins; it reads the slow-path word once a step, and goes on in
// walk_traced if events came on. Answers whether it ended with no exit pending. [v] is the
// value at the walk's start (null when there is none), and [first] takes the first step
// (first(i, v) as expr_plain(c, i, v, false, false) would).
// [flags] go into the frame's header with the walk's own bits.
template <typename Step>
ZYL_INLINE bool walk_plain(const code& c, cell* slot, const cell* v, Step first,
                           uint32_t flags = 0) {
    uint32_t i = c.block.w1;
    if (!v) {
        stack::push_slot(); // an empty block gives unset
        // A loop over an empty block takes no step: it is interrupted here.
        return !(interrupt_waiting() && take_interrupt());
    }
    // The walk's frame records the position (errors read it as their "near"); compiled
    // code leaves the position at its caller's.
    call_frame* frame = es.ftop - 1;
    if (!is.compiled) {
        frame->header = (frame->header & ~0xFFu) | FRAME_WALK | flags | c.block.type();
        frame->walk_node = c.block.w2;
    } else if (flags) {
        frame->header |= flags;
    }
    frame->walk_index = i;
    i = first(i, v);
    for (;;) {
        if (slow_pending()) [[unlikely]] {
            if (es.throw_code || (interrupt_waiting() && take_interrupt())) return false;
            if (events_on()) { // they came on during the step
                walk_traced(c, slot, frame, i);
                return es.throw_code == THROW_NONE;
            }
        }
        *slot = es.top[-1];
        es.top = slot + 1;
        v = at(c, i);
        if (!v) break;
        es.top = slot;
        frame->walk_index = i;
        i = expr_plain(c, i, v, false, false);
    }
    return true;
}
// walk_plain with expr_plain as its first step too.
ZYL_INLINE bool walk_plain(const code& c, cell* slot, const cell* v, uint32_t flags = 0) {
    return walk_plain(
        c, slot, v,
        [&c](uint32_t i, const cell* at_i) { return expr_plain(c, i, at_i, false, false); }, flags);
}
// walk_plain from the value at the walk's start, read here.
ZYL_INLINE bool walk_plain(const code& c, cell* slot, uint32_t flags = 0) {
    return walk_plain(c, slot, at(c, c.block.w1), flags);
}

// Walks [c] ([first] the value at its start, null when none) in the current frame above the
// cells it holds; the value goes to its cell 0, the top just above. The frame records the walk
// as its position, [flags] in its header with it. Events must be off (the caller has just
// tested them).
// [step] takes the first step as walk_plain's [first] does.
template <typename Step>
ZYL_INLINE void walk_here(const code& c, const cell* first, Step step, uint32_t flags) {
    cell* slot = es.top;
    if (!walk_plain(c, slot, first, step, flags)) return;
    *es.base = *slot;
    es.top = es.base + 1;
}
ZYL_INLINE void walk_here(const code& c, const cell* first, uint32_t flags = 0) {
    walk_here(
        c, first,
        [&c](uint32_t i, const cell* at_i) { return expr_plain(c, i, at_i, false, false); }, flags);
}
// Keeps the current frame's recorded position alone while a paren borrows the frame, and puts it
// back unless a non-local exit took the frame away. A paren leaves the frame's inline
// conditional as it found it (a conditional inside restores its own), so that stays as it is.
struct position_scope {
    call_frame* frame;
    uint32_t header;
    uint64_t walk; // walk_node and walk_index
    explicit position_scope(call_frame* f) : frame(f), header(f->header) {
        std::memcpy(&walk, &f->walk_node, sizeof walk);
    }
    ~position_scope() {
        if (es.ftop <= frame) return;
        constexpr uint32_t walk_bits = FRAME_WALK | 0xFF;
        frame->header = (frame->header & ~walk_bits) | (header & walk_bits);
        std::memcpy(&frame->walk_node, &walk, sizeof walk);
    }
    position_scope(const position_scope&) = delete;
    position_scope& operator=(const position_scope&) = delete;
};
static_assert(offsetof(call_frame, walk_index) == offsetof(call_frame, walk_node) + 4);
// A paren walked by [walk] (called with the cell its value goes to): in the current frame,
// which records the paren as its position while it runs, or in a <body> frame of its own when
// there is none.
template <typename Walk> ZYL_INLINE void paren_frame(const cell* paren, Walk walk) {
    root_guard keep_paren(paren);
    native_stack::check(); // nested parens recurse with no call between them
    if (es.ftop == es.fbottom) [[unlikely]] {
        cell body = frame_word(es.body_symbol);
        stack::mark(&body, frame_bits(MARK_INTERP_NATIVE));
        walk(es.base);
        if (es.throw_code) return;
        stack::unwind();
        return;
    }
    position_scope saved(es.ftop - 1);
    walk(es.top);
}
// paren_frame of [paren] (its walk [pc], [first] the value at its start, [step] its first
// step as walk_plain takes it) with events off.
template <typename Step>
ZYL_INLINE void paren_walk_plain(const cell* paren, const code& pc, const cell* first, Step step) {
    paren_frame(paren, [&](cell* slot) { walk_plain(pc, slot, first, step); });
}

// Evaluates the whole walk in a <body> frame; the result goes to the caller's cell 0 with
// [keep_last], else stays pushed.
void run_block(const code& c, bool keep_last);
// Calls [fn] with its arguments from [c] at [pos]; pushes the result (over the left operand
// for an infix call); answers the position after the arguments.
uint32_t call(const cell* fn, const code& c, uint32_t pos, call_site& site);
// What the cached spec cell's word 3 records of the call spec, so that plain calls need no
// walk of it: the count of leading normal arguments, and the refinements (native or action)
// or locals (function) count. SHAPE_SIMPLE when that is all a plain call needs: every argument
// before the first refinement is normal, and a function has no refinements.
constexpr uint32_t SHAPE_SIMPLE = 1u << 31;
// With SHAPE_SIMPLE: no fixed argument names its types, so each takes any value but unset.
constexpr uint32_t SHAPE_UNTYPED = 1u << 30;
// With SHAPE_SIMPLE: each fixed argument's typeset is any-type!.
constexpr uint32_t SHAPE_ANY = 1u << 28;
// Instead of SHAPE_SIMPLE: a function or routine with refinements whose fixed arguments
// (counted as with SHAPE_SIMPLE) are all normal, so that a path naming its refinements may
// skip the general gathering.
constexpr uint32_t SHAPE_REFINED = 1u << 29;
// Beside the rest: the first argument takes a logic! (an inline conditional's compared
// condition needs no look at its typeset).
constexpr uint32_t SHAPE_FIRST_LOGIC = 1u << 27;
// With SHAPE_SIMPLE: each fixed argument takes integer! alone (n [integer!]), a compare too.
constexpr uint32_t SHAPE_INTEGERS = 1u << 24;
// Set by a function's first call that number_call sees: SHAPE_OPAQUE too when its body is no
// number run whatever its words hold (or the function could never run as one); calls then
// skip number_call.
constexpr uint32_t SHAPE_OPAQUE = 1u << 26;
constexpr uint32_t SHAPE_CHECKED = 1u << 25;
// Set when a pure call of the function met what it cannot run (see pure_call): its calls go
// the ordinary way from then on.
constexpr uint32_t SHAPE_IMPURE = 1u << 23;
constexpr uint32_t SHAPE_FIXED_MASK = 0xFF;
constexpr uint32_t SHAPE_LAST_SHIFT = 8;
constexpr uint32_t SHAPE_LAST_MASK = 0x7FFF;
// The refinement (native, action) or local (function) count of shape word [shape].
constexpr uint32_t shape_last(uint32_t shape) {
    return shape >> SHAPE_LAST_SHIFT & SHAPE_LAST_MASK;
}
// The types of any-type! below 64 (it holds none above), one bit per type id.
constexpr uint64_t any_type_bits() {
    uint64_t bits = 0;
    for (uint32_t t = 0; t < 64; t++)
        if (typeset::has(typeset::standard::any_type, t)) bits |= uint64_t(1) << t;
    return bits;
}
// Worked out once, at compile time: a call in an ordinary expression need not be.
inline constexpr uint64_t ANY_TYPE_BITS = any_type_bits();
static_assert(typeset::standard::any_type.w3 == 0, "any-type! holds an id past 63");
// The type ids end below 64, so that a typeset's first two words hold every one of them.
constexpr uint32_t TYPE_IDS_END = std::max({0u
#define ZYL_TYPE(id, ident, name, parent) , uint32_t(id) + 1
#include "datatypes/types.inc"
#undef ZYL_TYPE
});
static_assert(TYPE_IDS_END <= 64, "a type id past 63: typeset_bit reads only two words");
static_assert(std::endian::native == std::endian::little, "typeset_bit reads bytes as a word");
// error::typeset_has of a value's type [vt] by one 64-bit load: byte i of the payload
// holds ids 8i (its top bit) to 8i + 7, so id t is bit t ^ 7 of the little-endian word.
ZYL_INLINE bool typeset_bit(const cell* ts, uint8_t vt) {
    uint64_t bits;
    std::memcpy(&bits, &ts->w1, sizeof bits);
    return bits >> ((vt ^ 7u) & 63u) & 1;
}
// Whether fixed argument [k] of call spec [spec] takes a value of type [vt]: its typeset's bit.
// The shape word's type flags say no more than the typesets do, and testing them first costs
// more than the one load.
ZYL_INLINE bool arg_taken(node_id spec, uint32_t k, uint8_t vt) {
    // a call spec is built at the start of its data area and only grows at its tail
    const auto* args = reinterpret_cast<const cell*>(memory::buffer_of(spec)->data());
    return typeset_bit(args + k, vt);
}

// The cell of callable [fn]'s own series that keeps its call spec.
inline const cell* spec_cell_of(const cell* fn) {
    uint8_t t = fn->type();
    uint32_t i =
        t == T_native || t == T_action ? uint32_t(native::NV_ARGS) : uint32_t(function::FN_ARGS);
    // both series are made with their cells at the start of the data area, and keep them there
    return reinterpret_cast<const cell*>(memory::buffer_of(fn->w3)->data()) + i;
}

// The cached call spec cell of [fn] (native!, action! or function!) when plain calls may use
// call_plain, else null.
ZYL_INLINE const cell* simple_spec(const cell* fn) {
    const cell* sc = spec_cell_of(fn);
    return sc->type() == T_block && (sc->w3 & SHAPE_SIMPLE) ? sc : nullptr;
}
// A prefix call of [fn] (native!, action! or function!, [spec_cell] its simple_spec) from
// [pos], with no path, no apply mode and events off: [name] names the frame, [ref] is what
// traces show. Pushes the result; answers the position after the arguments.
uint32_t call_plain(const cell* fn, const cell* spec_cell, const code& c, uint32_t pos,
                    const cell* name, const cell* ref);
// The errors of a call named by word [name] of [fn]: its argument [slot] is missing, or of
// datatype [type], which it does not take.
[[noreturn, gnu::noinline]] void plain_no_arg(const cell* name, const cell* fn, uint32_t slot);
[[noreturn, gnu::noinline]] void plain_expect_arg(const cell* name, const cell* fn, uint32_t slot,
                                                  uint8_t type);
// Calls operator [op] (the value of the word at [j]) with the last pushed value as its left
// operand and its right operand from [j] + 1; answers the position after it.
uint32_t call_operator(const code& c, uint32_t j, const cell* op);
// Finishes an operator call whose frame (named by [name]) holds both operands: checks them
// against the operator's argument types, runs it and pops the frame, its result pushed.
void finish_infix_call(const cell* op, const cell* name);
// Drops the remembered object field positions of paths and refinement positions in call
// specs (at every collection).
void forget_fields();
void forget_refinements();
// Evaluates [path]; pushes the result; answers the position after the expression.
uint32_t path_expr(const cell* path, const code& c, uint32_t next, bool get, const cell* set);
// The value path [path] evaluates to when it reads an object's field that the path pushes as
// it is (o/f), found without a walk, else null. Events must be off.
const cell* field_value(const cell* path);
// The value o/f [path] reads as path_expr reads it when that is a field of an object which
// pushes as it is, looked up (and remembered) as the longer routes look it up; else null.
const cell* read_field(const cell* path);
// path_expr of a path read ([path] the block's own cell, which a step that evaluates anything
// copies first): o/f found as read_field finds it, else the walk.
uint32_t path_read(const cell* path, const code& c, uint32_t next);
// The set-path step at [i] of [c] ([v] the set-path, events off) when it needs no frame: o/f:
// into a field of an object without a change hook, the value a literal or a word's or o/f
// field's value that nothing follows, or an integer with inline integer operators after it
// whose right operands are such values too. Nothing there can fail or call. Stores it,
// pushes it and answers the position after it; 0 when the general step must take it.
uint32_t set_field_at(const code& c, uint32_t i, const cell* v);
// Whether [fn] is the select or pick action, which lookup_call may answer.
inline bool is_lookup(const cell* fn) {
    return fn->type() == T_action && (fn->w1 == A_select - 1 || fn->w1 == A_pick - 1);
}
// The value that select or pick ([fn], named by the word at [i] of [c]) answers with no frame,
// and [j] the position after its arguments; null when the call must run. It answers select
// with no refinement of a lit-word key in a word's block or object, of an integer or text key
// in a word's map, and pick of a word's block at an integer index (a literal or a word's
// value, inline integer operators after it). Nothing there fails, calls or allocates. Events must be off, and lookup_room true
// (callers test it).
const cell* lookup_call(const code& c, uint32_t i, const cell* fn, uint32_t& j);
// lookup_call on [cw], the window of the walk read since the last allocation.
const cell* lookup_call(const window& cw, uint32_t i, const cell* fn, uint32_t& j);
// Whether a look-up or put may go with no frame wherever it stands: the frames, cells and
// roots that the call would take, with the operator's or set-word's frame around it, are
// there with room to spare, so that the call would not have raised an overflow either.
ZYL_INLINE bool lookup_room() {
    return room_for(4, 65, 2);
}
// The step of select or pick ([fn], named by the word [w] at [i] of [c], with call spec cell
// [sc]): lookup_call's value pushed, else a plain call.
uint32_t select_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                     bool no_infix);
uint32_t pick_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                   bool no_infix);
// The step of put ([fn], named by the word [w] at [i] of [c], with call spec cell [sc]): a
// word's map! at an integer key (as select's look-up takes it) with a literal or a word's
// value, nothing after it, is put with no frame (it cannot fail); else a plain call.
uint32_t put_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                  bool no_infix);
// The step of append ([fn], named by the word [w] at [i] of [c], with call spec cell [sc]): a
// word's block! and a literal, a word's or a get-word's value that is no block, nothing after
// it, is appended with no frame when the block has room and nothing owns it (it cannot fail);
// else a plain call.
uint32_t append_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                     bool no_infix);
// A block's values from [first] to [end] that are one append which append_step takes with no
// frame (the append word, a word's block! and its value, nothing more): the block pushed and
// true; false, nothing done, for any other. Events must be off.
bool append_branch(const cell* first, const cell* end);
// The value that op! [fn] runs: its source (a function's own cell, flags and all).
cell op_source(const cell* fn);
// The value that [fn] runs: for an op! its source, else [fn] itself.
inline cell callee(const cell* fn) { return fn->type() == T_op ? op_source(fn) : *fn; }
// Whether [t] is block!, paren!, hash! or a path type.
inline bool is_block_like(uint8_t t) {
    return t == T_block || t == T_paren || t == T_hash || (t >= T_path && t <= T_get_path);
}
// Whether a value of type [t] evaluates to itself with nothing else read: no word, no
// paren or path, no function, no issue (#system is checked) and nothing the tracer must see.
constexpr bool is_inert(uint8_t t) {
    switch (t) {
    case T_word:
    case T_set_word:
    case T_lit_word:
    case T_get_word:
    case T_issue:
    case T_paren:
    case T_path:
    case T_lit_path:
    case T_set_path:
    case T_get_path:
    case T_native:
    case T_action:
    case T_op:
    case T_function:
    case T_routine: return false;
    default: return true;
    }
}
// The value slot of word [w] when it reads with no error or look-up (as context::get_value
// does on its common path), else null: a word of no context or index, or of a function's
// context that is not running, has none. [BOUNDED]: the slot must lie within the context's
// values too (a global word's slot is made with the word).
template <bool BOUNDED> ZYL_INLINE const cell* value_slot(const cell* w) {
    node_id ctx = w->w1;
    auto index = static_cast<int32_t>(w->w3);
    if (ctx == 0 || index < 0) return nullptr;
    if (ctx == context::global_node)
        return reinterpret_cast<const cell*>(
                   reinterpret_cast<series_buffer*>(*context::global_values_slot)->data()) +
               index;
    const cell* cc = context::cell_of(ctx);
    if (!(cc->header & CTX_STACK_VALUES)) {
        const series_buffer* b = memory::buffer_of(cc->w2);
        const cell* slot = reinterpret_cast<const cell*>(b->head) + index;
        return !BOUNDED || slot < reinterpret_cast<const cell*>(b->tail) ? slot : nullptr;
    }
    return cc->w2 ? es.bottom + (cc->w2 - 1) + index : nullptr;
}
// value_slot bounded: how the infix look-ahead peeks at the word after an expression.
ZYL_INLINE const cell* peek(const cell* w) { return value_slot<true>(w); }
// The op! that the value [w] holds when it is a word (read as peek reads it), else null: an
// operator that would take the value before it as its left operand.
ZYL_INLINE const cell* op_of(const cell* w) {
    if (w->type() != T_word) return nullptr;
    const cell* s = peek(w);
    return s && s->type() == T_op ? s : nullptr;
}
// op_of the value at [j] of window [w], null at or past its end.
ZYL_INLINE const cell* op_in(const window& w, uint32_t j) {
    return j < w.n ? op_of(w.head + j) : nullptr;
}
inline bool is_number(uint8_t t) { return t == T_integer || t == T_float_; }


// value_slot unbounded: a word's own value, as the step reads it.
ZYL_INLINE const cell* quick_value(const cell* w) { return value_slot<false>(w); }

// Whether a word whose value is of type [t] evaluates to that value, pushed and nothing else.
constexpr bool word_pushes(uint8_t t) {
    switch (t) {
    case T_unset:
    case T_native:
    case T_action:
    case T_op:
    case T_function:
    case T_routine: return false;
    default: return true;
    }
}

// The value that [v], a cell of a block, gives as it stands with nothing called, failing or
// read but a word's value: a literal's own (no unset) or a word's value that pushes as it is;
// else null. A form that reads an operand or argument so keeps the step's result.
ZYL_INLINE const cell* plain_value(const cell* v) {
    if (v->type() == T_word) {
        const cell* s = quick_value(v);
        return s && word_pushes(s->type()) ? s : nullptr;
    }
    return is_inert(v->type()) && v->type() != T_unset ? v : nullptr;
}

// The step of word [w] at [i] whose value [slot] is not simply pushed (see word_pushes): a
// call, mostly; its infix continuation unless [no_infix]. Events must be off.
uint32_t expr_word(const code& c, uint32_t i, const cell* w, const cell* slot, bool no_infix);
// Natives 1 to 3 (if, unless, either) by their table index: the conditionals the
// interpreter runs as forms of its own (unless is 1); case, the other such native.
constexpr uint32_t NATIVE_IF = natives::control::COND_IF,
                   NATIVE_EITHER = natives::control::COND_EITHER, NATIVE_CASE = 18;
// any and all, whose calls with a literal block the interpreter makes without gathering.
constexpr uint32_t NATIVE_ANY = 3, NATIVE_ALL = 4;
ZYL_INLINE bool is_any_all(const cell* fn) { return fn->w1 - NATIVE_ANY <= NATIVE_ALL - NATIVE_ANY; }
// The natives' own rules, which the inline forms keep.
using natives::control::branch_of;
using natives::control::case_holds;
using natives::control::condition_of;
// exit and return by their table index.
constexpr uint32_t NATIVE_EXIT = 78, NATIVE_RETURN = 79;
inline bool is_exit_native(const cell* fn) {
    return fn->type() == T_native && fn->w1 - NATIVE_EXIT <= NATIVE_RETURN - NATIVE_EXIT;
}
// The step of exit or return ([fn], its simple spec [sc]) called by word [w] at [i]: taken
// with no frame when its value needs none (see interp_form.cpp), else the call.
uint32_t return_step(const code& c, uint32_t i, const cell* w, const cell* fn, const cell* sc,
                     bool no_infix);
// Whether a native may run as a form of the interpreter's here: a frame stands for it, with
// no inline form in it already.
ZYL_INLINE bool form_room() { return es.ftop > es.fbottom && !es.ftop[-1].form_symbol; }
// The step of case with a literal block, or of if, unless or either ([fnp], its simple spec
// [sc]), called by word [w] at [i], run with no frame of its own in the current frame
// (form_room must hold), or of any or all (BLOCK: case, any and all), then step_end unless
// [no_infix]. Events must be off.
template <bool BLOCK>
uint32_t form_step(const code& c, uint32_t i, const cell* w, const cell* fnp, const cell* sc,
                   bool no_infix);
// form_step without step_end: the form's value pushed, the position after it answered.
template <bool BLOCK>
uint32_t form(const code& c, uint32_t i, const cell* w, const cell* fnp, const cell* sc);

// The operator at [j] of [c]: the value of the word there when it is an op!, else null; [w]
// gets what is there.
ZYL_INLINE const cell* op_at(const code& c, uint32_t j, const cell*& w) {
    w = at(c, j);
    return w ? op_of(w) : nullptr;
}
// The operators after a value from [j] with events tested as each hook comes.
uint32_t infix_traced(const code& c, uint32_t j);
// The operators after a value pushed with events off, from operator [slot] (the value of
// word [w] at [j]).
uint32_t infix_plain_at(const code& c, uint32_t j, const cell* w, const cell* slot);
// The end of a step whose value was pushed, [j] the position after it, events off when it
// began: its infix continuation unless [no_infix].
ZYL_INLINE uint32_t step_end(const code& c, uint32_t j, bool no_infix) {
    if (no_infix) return j;
    if (slow_pending()) [[unlikely]] {
        if (es.throw_code) return j;
        return infix_traced(c, j); // events came on during the value's call
    }
    const cell* w;
    const cell* slot = op_at(c, j, w);
    if (!slot) return j;
    return infix_plain_at(c, j, w, slot);
}
// call_plain of the word [name] at [pos] - 1, then step_end.
// Whether library function [f], its arguments in the current frame, was answered by the guard
// its body starts with, the frame then holding the body's value as its walk leaves it; false,
// having changed nothing, when the body is no guard's or the guard leaves the work to it.
bool guard_done(const cell* f);
uint32_t call_plain_step(const cell* fn, const cell* spec_cell, const code& c, uint32_t pos,
                         const cell* name, bool no_infix);
// The step of a call by word [name] at [pos] - 1 of function [fn] whose spec cell [spec_cell]
// is built with SHAPE_REFINED, with no path, no apply mode and events off, then step_end.
uint32_t refined_func_step(const cell* fn, const cell* spec_cell, const code& c, uint32_t pos,
                           const cell* name, bool no_infix);
// call_plain_step of a function!.
uint32_t call_func_step(const cell* fn, const cell* spec_cell, const code& c, uint32_t pos,
                        const cell* name, bool no_infix);
// call_func_step of a function that may be called purely: the pure call's value, else the
// call (with no pure call inside it when the pure one stopped for room).
uint32_t pure_func_step(const cell* fn, const cell* spec_cell, const code& c, uint32_t pos,
                        const cell* name, bool no_infix);
// The step of paren [v] at [i] of [c], events off: its value pushed, then step_end unless
// [no_infix].
uint32_t expr_paren(const code& c, uint32_t i, const cell* v, bool no_infix);
// The rest of expr_paren for paren [p] (its walk [pc], [first] the value at its start) when it
// starts with integer operators that run inline and then something else at [j] ([w]): the
// walk starts with [x], the integer so far, and the operator [op] there, if it is one.
uint32_t paren_from_operator(const code& c, uint32_t i, const cell* p, const code& pc,
                             const cell* first, int32_t x, uint32_t j, const cell* w,
                             const cell* op, bool no_infix);
// The rest of a paren walk [pc] (in [frame], its value to [slot]) whose first expression, a
// call, ended at [j] with no exit pending: from there as the walk would have gone on, its
// position now in the frame.
void paren_rest(const code& pc, call_frame* frame, cell* slot, uint32_t j);
// Whether the value at [j] of [c] may continue an expression (a word: perhaps an operator).
inline bool may_continue(const code& c, uint32_t j) {
    const cell* n = at(c, j);
    return n && n->type() == T_word;
}
// The value of a call of function [fn] ([sc] its simple spec) with its arguments from [pos]
// of [c], when its body is one run of inline number operators over its arguments, literals and
// words' values that runs to its end: into [out], [next] the position after the arguments.
// False when the call must run (nothing done). Events must be off.
bool number_call(const cell* fn, const cell* sc, const code& c, uint32_t pos, cell& out,
                 uint32_t& next);
// Operator [op] at [j] of [c] on number [x] when its right operand is a call of function [f]
// (see function_operand) that number_call answers and the operator runs inline on its value:
// [x] takes the result; answers the position after the call. 0, [x] unchanged, when the
// operator must run as a call. Events must be off.
uint32_t number_call_operand(const code& c, uint32_t j, const cell* op, const cell* f, cell& x);
// The function! that the word after operator [j] of [c] holds, else null: what may be a
// number_call_operand.
ZYL_INLINE const cell* function_operand(const code& c, uint32_t j) {
    const cell* r = at(c, j + 1);
    if (!r || r->type() != T_word) return nullptr;
    const cell* f = peek(r);
    return f && f->type() == T_function ? f : nullptr;
}
// Whether a call of the function whose simple spec is [sc] may be a number_call.
ZYL_INLINE bool may_be_number_call(const cell* sc) { return !(sc->w3 & SHAPE_OPAQUE); }
// What pure_call did: answered the call's value, or nothing (the call must run as it always
// does), either for what the function holds or for room.
enum pure_result { PURE_DONE, PURE_IMPURE, PURE_ROOM };
// The value of the call of function [fn] whose arguments start at [pos] of [c], evaluated with
// no frame, push or walk while all it meets only reads and computes (see interp_pure.cpp):
// into [out], [next] the position after the arguments. Anything else: nothing done.
pure_result pure_call(const cell* fn, const code& c, uint32_t pos, cell& out, uint32_t& next);
// No pure call is tried while the call stack's top is above it (an address).
extern uintptr_t pure_limit;
// Whether a call of the function whose simple spec is [sc] may be tried as a pure call here.
ZYL_INLINE bool may_be_pure(const cell* sc) {
    return !(sc->w3 & SHAPE_IMPURE) && reinterpret_cast<uintptr_t>(es.ftop) <= pure_limit;
}
// call_func_step, tried as a pure call first when the function may be one.
ZYL_INLINE uint32_t func_call_step(const cell* fn, const cell* spec_cell, const code& c,
                                   uint32_t pos, const cell* name, bool no_infix) {
    if (may_be_pure(spec_cell)) return pure_func_step(fn, spec_cell, c, pos, name, no_infix);
    return call_func_step(fn, spec_cell, c, pos, name, no_infix);
}
// While it lives, no pure call is tried above the current frame: a call whose pure evaluation
// stopped for room runs the ordinary way, and the calls inside it would stop the same way.
struct pure_off {
    uintptr_t saved;
    pure_off() : saved(pure_limit) { pure_limit = reinterpret_cast<uintptr_t>(es.ftop); }
    ~pure_off() { pure_limit = saved; }
    pure_off(const pure_off&) = delete;
    pure_off& operator=(const pure_off&) = delete;
};
// Whether [t] is a type that the interpreter calls.
inline bool is_callable(uint8_t t) {
    return t == T_native || t == T_action || t == T_function || t == T_routine;
}

} // namespace zyl::interp::detail
