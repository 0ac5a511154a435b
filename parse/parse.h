// parse/parse.h: the parse dialect's engine: matches a block of rules against a series.
#pragma once

#include <cstdint>

#include "datatypes/cell.h"

namespace zyl::parse {

// Makes the keyword words; once the symbol table and the global context exist.
void init();

// Runs [rules] (a block!) over [input] (any-block!, any-string! or binary!) from its index.
// [part_limit]: the absolute index past which the input counts as ended, or UINT32_MAX.
// [callback]: the trace function!, or null. Writes into [result] true or false, or the block
// of a top-level collect without a target. A non-local exit from a paren action or the
// callback is left pending (es.throw_code) and [result] is then unset.
void process(const cell* input, const cell* rules, bool case_, uint32_t part_limit,
             const cell* callback, cell* result);

// Where `to` [rule] (a char!, bitset! or text value) stops in any-string! [input] from
// absolute position [from], as parse without /case finds it, and in [after] where `thru`
// would stop; -1 when there is no match before the tail.
int64_t find_in_text(const cell* input, const cell* rule, uint32_t from, int64_t* after);

} // namespace zyl::parse
