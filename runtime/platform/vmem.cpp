// runtime/platform/vmem.cpp: page-granular memory over mmap.
#include "runtime/platform/vmem.h"

#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>

namespace zyl::vmem {

namespace {

// What is mapped for a block of [size] bytes: a block of half a span up to a span takes the
// whole span, so that it can be one huge page. The series frames are such blocks but ask for
// small pages (runtime/memory.cpp says why).
size_t mapped(size_t size) { return size >= HUGE_PAGE / 2 && size < HUGE_PAGE ? HUGE_PAGE : size; }

// [size] bytes (a page multiple) mapped with [prot] and [flags] on a 2 MB boundary and
// advised for huge pages, or nullptr when refused. Huge pages cover only whole aligned spans
// (the kernel aligns only lengths that are 2 MB multiples): a span more is mapped and what is
// around the block given back.
char* map_on_spans(size_t size, int prot, int flags) {
    void* q = mmap(nullptr, size + HUGE_PAGE, prot, flags, -1, 0);
    if (q == MAP_FAILED) return nullptr;
    auto* start = static_cast<char*>(q);
    auto* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1));
    if (p > start) munmap(start, size_t(p - start));
    munmap(p + size, size_t(start + HUGE_PAGE - p)); // p lies less than a span past start
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

} // namespace

void* map(size_t size, bool exec, bool huge) {
    int prot = PROT_READ | PROT_WRITE | (exec ? PROT_EXEC : 0);
    size = mapped(size);
    if (size < HUGE_PAGE || !huge) {
        void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (size >= HUGE_PAGE) small_pages(p, size); // where huge pages come unasked
        return p;
    }
    // Big blocks are filled soon after: huge pages make their first touch far cheaper.
    void* p = map_on_spans(size, prot, MAP_PRIVATE | MAP_ANONYMOUS);
    if (!p) {
        // The span more may be what is refused: the block alone, where it falls.
        p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        madvise(p, size, MADV_HUGEPAGE);
    }
    return p;
}

bool unmap(void* p, size_t size) { return munmap(p, mapped(size)) == 0; }

void* reserve_huge(size_t size) {
    return map_on_spans(size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
}

void* reserve(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commit(void* p, size_t size) { return mprotect(p, size, PROT_READ | PROT_WRITE) == 0; }

void small_pages(void* p, size_t size) { madvise(p, size, MADV_NOHUGEPAGE); }

bool decommit(void* p, size_t size) {
    return madvise(p, size, MADV_DONTNEED) == 0 && mprotect(p, size, PROT_NONE) == 0;
}

size_t address_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
    return size_t(r.rlim_cur);
}

} // namespace zyl::vmem
