// runtime/platform/vmem.h: page-granular memory from the operating system.
#pragma once

#include <cstddef>

namespace zyl::vmem {

constexpr size_t PAGE = 4096;
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// A committed read-write block of [size] bytes (a page multiple), executable with [exec];
// nullptr when refused. Blocks of 1 MB and more are backed by huge pages where they can be
// and while they fault in fast, unless [huge] is false: memory that start-up touches only in
// part. Their first byte is faulted in.
void* map(size_t size, bool exec, bool huge = true);
// Gives back a block from map or reserve_huge; false when refused.
bool unmap(void* p, size_t size);
// Reserves [size] bytes (a 2 MB multiple) of address space with no access on a 2 MB
// boundary; nullptr when refused. Parts are committed with commit.
void* reserve_huge(size_t size);
// Reserves [size] bytes (a page multiple) of address space with no access, committing
// nothing; nullptr when refused.
void* reserve(size_t size);
// Makes [size] bytes at [p], inside a reservation, readable and writable. With [huge], [p]
// lies on a 2 MB boundary and the bytes are backed by huge pages as map's big blocks are,
// their first byte faulted in: for memory about to be filled.
bool commit(void* p, size_t size, bool huge = false);
// Backs the untouched [size] bytes at [p] with small pages only, for memory that start-up
// touches in part: a huge page there would count 2 MB for a few hundred KB in use.
void small_pages(void* p, size_t size);
// Returns the pages of [p, p + size) to the system and makes them inaccessible again.
bool decommit(void* p, size_t size);
// The process's address-space limit in bytes (ulimit -v), or 0 when there is none.
size_t address_limit();

} // namespace zyl::vmem
