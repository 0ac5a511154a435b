// datatypes/function.h: function! and routine!, language functions with a spec, a context
// whose values live on the evaluation stack while they run, and a body.
//
// function-cell: header 24 (29 for routine!) with FUNC_* flags; word 1 the function context
// (kind 1, values on the stack; its owner cell holds a copy of the function value); word 2
// the spec block's node (index 0); word 3 the node of the function series, five cells:
//   FN_BODY     the body block (bound to the context), or none
//   FN_ARGS     the call spec the interpreter builds on the first call (unset until then)
//   FN_CODE     integer! index of the native code in the routine table, or unset
//   FN_OP       a copy of the op! made from this function, or unset
//   FN_EXTRA    integer! second address (for a function defined inside a context: that
//               context's node, which the interpreter runs it in), or unset
// A routine's header carries the count of word! values in its spec in FUNC_COUNT_MASK.
//
// A function re-made for a copy of its object may put off most of its body's copy: its
// FN_BODY cell is then a paren! with BODY_DEFERRED (so that no test for a block body takes it
// for one) naming a block of DEFERRED_CELLS cells: the body's
// top block (a copy, its words bound as the whole copy's; its nested blocks shared, not yet
// copied nor bound), an object! of the context the copy binds to (its word 2 the function
// series, which is held elsewhere), an integer! whose words 1-3 are that context's and the
// function context's word counts and the nesting depth, and an object! of the function
// context. Every
// reader takes the body through function::body, which completes the copy first; only a
// guard's look at the top (body_top) does without.
#pragma once

#include <cstdint>

#include "datatypes/cell.h"
#include "datatypes/header_flags.h"
#include "runtime/memory.h"

namespace zyl::function {

enum series_cell : uint32_t { FN_BODY = 0, FN_ARGS = 1, FN_CODE = 2, FN_OP = 3, FN_EXTRA = 4 };
constexpr uint32_t FN_CELLS = 5;

// Cell [i] of [fn]'s function series (fn: a function!, routine! or op! on one); valid until
// the next allocation. The series is made with its FN_CELLS cells at the start of its data
// area and never grows or shrinks, so no head pointer is read.
inline cell* series_cell(const cell* fn, uint32_t i) {
    series_buffer* b = memory::buffer_of(fn->w3);
    ZYL_ASSERT(b->head == b->data());
    return reinterpret_cast<cell*>(b->data()) + i;
}

enum deferred_cell : uint32_t {
    DEFERRED_TOP = 0,
    DEFERRED_OUTER = 1,
    DEFERRED_COUNTS = 2,
    DEFERRED_INNER = 3
};
constexpr uint32_t DEFERRED_CELLS = 4;

// Completes the put-off copy of the body of the function of context [ctx] and function
// series [series]. May allocate.
void complete_body(node_id ctx, node_id series);

// The body cell of [fn] (a function!, routine! or op! on one), its put-off copy completed
// first. May allocate when the copy was put off: [fn] is read before, never after, so it may
// lie in a buffer that moves.
inline cell* body(const cell* fn) {
    cell* b = series_cell(fn, FN_BODY);
    if (!(b->header & BODY_DEFERRED)) [[likely]]
        return b;
    node_id s = fn->w3;
    complete_body(fn->w1, s);
    return reinterpret_cast<cell*>(memory::buffer_of(s)->data()) + FN_BODY;
}

// The top block of [fn]'s body as body() would have it, without completing a put-off copy
// (its nested blocks may not be the body's yet). Allocates nothing.
inline const cell* body_top(const cell* fn) {
    const cell* b = series_cell(fn, FN_BODY);
    if (b->header & BODY_DEFERRED) [[unlikely]]
        b = reinterpret_cast<const cell*>(memory::buffer_of(b->w2)->data()) + DEFERRED_TOP;
    return b;
}

// Whether [fn]'s body copy is put off.
inline bool body_deferred(const cell* fn) {
    return (series_cell(fn, FN_BODY)->header & BODY_DEFERRED) != 0;
}

// Makes the body of function [fn] (on the stack) the put-off copy whose top is stack cell
// [top], the block copy_bound_top made for context [outer] and [fn]'s context, [depth] blocks
// nested below it. Allocates.
void defer_body(const cell* fn, const cell* top, node_id outer, uint32_t depth);

// The body of the function whose FN_BODY cell is [deferred], a put-off copy, completed first:
// body() for a caller that holds no more than that cell. Allocates.
cell completed_body(const cell& deferred);

// Whether [c] is the refinement /local (any letter case).
bool is_local(const cell* c);

// Checks [spec] (a block, from its index) and answers its header flags (FUNC_NO_TRACE,
// FUNC_TRACE); raises bad-func-def, dup-vars or invalid-type-spec. Reads words' values
// (type blocks) but allocates nothing.
uint32_t validate_spec(const cell* spec);
// Raises invalid-type-spec unless every value of type block [types] is (or is a word whose
// value is) a datatype!, typeset! or word!.
void check_type_block(const cell* types);

// While set, every function made is a library function (FUNC_LIBRARY): the start-up sets it
// while it evaluates the library sources.
extern bool making_library;

// Builds a function value and leaves it on the evaluation stack top; answers its context.
// [spec] a block (shared when its index is 0, else copied from its index); [body] a block
// (copied deeply) or null; [ctx] an existing context node or 0 (then one is made from the
// spec, and the body copy is bound to it); [code] / [extra] the integers stored in FN_CODE /
// FN_EXTRA, or -1 for none; [flags] ORed into the header. [spec] and [body] are copied onto
// the stack before anything is allocated, so they may lie anywhere. May allocate.
node_id make_value(const cell* spec, const cell* body, node_id ctx, int64_t code, int64_t extra,
                   uint32_t flags);
// The automatic locals of the `function` native: collects the set-words of [body] (and the
// words that repeat, foreach and remove-each set), minus the spec's own words and those after
// /extern; cuts [spec_copy] (a block at index 0 that the caller owns, on the stack) at
// /extern and appends /local (when missing) and the collected words to it. Pushes the block of
// collected words and answers it. Raises bad-func-extern. May allocate.
cell* collect_words(cell* spec_copy, const cell* body);
// From [start] in spec series [spec]: 1 for /local plus 1 per word! after it; 0 without
// /local, or -1 with [required] and no /local.
int32_t count_args(node_id spec, uint32_t start, bool required);
// Pushes false, then [n] - 1 none values: an unused refinement and its arguments, or the
// locals of a call (nothing when [n] < 1).
void push_unused_refinement(int32_t n);

void init(); // function!

} // namespace zyl::function

namespace zyl::routine {

// A routine's code: reads its arguments from the current frame (cell 0 first) and writes its
// result into cell 0.
using code_fn = void (*)();

// The routine registry: every routine's code by its registry name, the one table that the
// boot sources name (`word: routine spec [registry-name]`). Its rows are listed in
// library/routines.inc; routines added at run time (tests, codecs) follow them.
struct entry {
    const char* name;
    code_fn code;
};
extern const entry registry[];
extern const uint32_t registry_count;

// Index of the routine named [name] (any letter case) in the registry, or -1.
int32_t find(const char* name);
// The code at [index], or null when [index] is not in the table.
code_fn code_at(int32_t index);
// Adds [name] with [code] after the registry's rows (start-up and tests); answers its index.
int32_t add(const char* name, code_fn code);

// Builds a routine! value on the stack top: [body] a block, none or null (kept as given, not
// copied nor bound), [code] the table index, [extra] stored in FN_EXTRA (-1 for none),
// [flags] ORed into the header; the argument count is set. As function::make_value for the
// rest. May allocate.
void make_value(const cell* spec, const cell* body, int32_t code, int64_t extra, uint32_t flags);
// Stores the count of word! values of [fn]'s spec in its header (31 at most).
void set_arg_count(cell* fn);
inline uint32_t header_count(const cell* fn) { return (fn->header >> 25) & 0x1F; }

void init(); // routine!

} // namespace zyl::routine
