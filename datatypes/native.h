// datatypes/native.h: native!, action! and op!, the language values of the run-time's built-in
// functions and of infix operators.
//
// native-cell (native! 21, action! 22):
//   word 0  header: the type id
//   word 1  the table index of the code: native number - 1 (eval/natives.h) for a native!,
//           action slot - 1 (actions::generic) for an action!
//   word 2  the node of the spec block (index 0)
//   word 3  the node of a two-cell series: cell 0 a copy of the context cell made from the
//           spec (function kind, values on the stack), cell 1 the call spec the interpreter
//           builds on the first call (none until then)
// An op! (23) is a copy of the cell it runs (a native!, action!, function! or routine!, words
// 1-3 unchanged, the source's own header flags kept) whose type byte is 23 and whose header
// bits 16-23 hold the source's type id; for a function! or routine! source the op is also
// stored in cell FN_OP of the source's function series (datatypes/function.h).
//
// make takes any spec block and any index of the table's range, so a value may name an empty
// entry or one whose parameters its spec does not fit. The call is what may not run then: the
// interpreter asks entry_refinements when it first builds the value's call spec and refuses
// the call, so that code never reads past the arguments it was given.
#pragma once

#include <cstdint>

#include "datatypes/cell.h"
#include "datatypes/header_flags.h"

namespace zyl {

namespace native {

// Cells of the series in word 3.
enum series_cell : uint32_t { NV_CONTEXT = 0, NV_ARGS = 1 };
constexpr uint32_t NV_CELLS = 2;

// A block! over the spec of [fn] (any native!, action!, op!, function! or routine!).
inline cell spec_of(const cell* fn) { return cell{T_block, 0, fn->w2, 0}; }

// The shape of the entry of native number [n] (the natives table, eval/natives.cpp), or null
// when [n] is no native the run-time defines: its first character the number of fixed
// arguments, then one character per refinement, the number of that refinement's arguments.
const char* shape(uint32_t n);

// What entry_refinements answers when a call cannot run: no entry of the calling convention
// at the number (an empty slot of the table, set-path, compare), or a spec that does not fit
// the entry.
enum : int32_t { ENTRY_NONE = -1, ENTRY_MISFIT = -2 };
// What a call of a native! or action! ([type]) of table number [n] with spec [spec] (a block,
// from its index) passes its entry: the number of refinement parameters the entry takes, when
// the spec's fixed arguments are the entry's and its refinements the first of the entry's,
// each with as many arguments (the entry's other refinements are passed as unused). A native
// past the run-time's own takes the spec as its registrar gave it. Words after /local do not
// count; return: and the blocks and strings that type and document the words are skipped.
int32_t entry_refinements(uint8_t type, uint32_t n, const cell* spec);

void init(); // native!

} // namespace native

namespace action {
// The shape (see native::shape) of the stack entry of [slot], or null for the slots that
// have no stack entry of the action calling convention.
const char* shape(uint32_t slot);
void init(); // action!
} // namespace action

namespace op {
// The type id of the value that op [c] runs.
inline uint8_t source_type(const cell* c) {
    return static_cast<uint8_t>((c->header & OP_SOURCE_MASK) >> OP_SOURCE_SHIFT);
}
// Whether [spec] (a block, from its head) fits an operator: exactly two arguments, the first
// of them a plain word!; counting stops at return:, /local or /extern, and any other
// refinement refuses the spec.
bool check_spec(const cell* spec);
void init(); // op!
} // namespace op

} // namespace zyl
