// runtime/platform/vmem.h: page-granular memory from the operating system.
#pragma once

#include <cstddef>

namespace zyl::vmem {

constexpr size_t PAGE = 4096;
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// A committed read-write block of [size] bytes (a page multiple), executable with [exec];
// nullptr when refused. Blocks of 1 MB and more are backed by huge pages where they can be.
void* map(size_t size, bool exec);
// Gives back a block from map; false when refused.
bool unmap(void* p, size_t size);
// Reserves [room] bytes of address space on a 2 MB boundary, advised for huge pages, with the
// first [size] bytes committed (page multiples both); nullptr when refused. The block grows
// in place with commit and is given back with unmap(p, room).
void* map_with_room(size_t size, size_t room);
// Reserves [size] bytes of address space with no access; nullptr when refused.
void* reserve(size_t size);
// Makes [size] bytes at [p], inside a reservation, readable and writable.
bool commit(void* p, size_t size);
// Asks for huge pages where [p, p + size) covers whole aligned 2 MB spans, once committed.
void advise_huge(void* p, size_t size);
// Returns the pages of [p, p + size) to the system and makes them inaccessible again.
bool decommit(void* p, size_t size);

} // namespace zyl::vmem
