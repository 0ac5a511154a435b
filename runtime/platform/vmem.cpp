// runtime/platform/vmem.cpp: page-granular memory over mmap.
#include "runtime/platform/vmem.h"

#include <cstdint>
#include <ctime>
#include <sys/mman.h>
#include <sys/resource.h>

namespace zyl::vmem {

namespace {

// What is mapped for a block of [size] bytes: a block of half a span up to a span takes the
// whole span, so that it can be one huge page. The series frames are such blocks but ask for
// small pages (runtime/memory.cpp says why).
size_t mapped(size_t size) { return size >= HUGE_PAGE / 2 && size < HUGE_PAGE ? HUGE_PAGE : size; }

// A huge page the system has at hand faults in at about 0.2 ms; one it must first get back
// (compacted, or handed back by the host of a virtual machine after an earlier process freed
// it) costs 2 to 5 ms, where the same 2 MB in small pages cost a steady 0.3 to 1 ms. Each
// advised block's first huge page is timed as it faults in: past SLOW_HUGE_NS, huge pages
// are a loss on this machine now, and the process asks for small pages from then on.
constexpr int64_t SLOW_HUGE_NS = 1'000'000;
bool huge_slow = false;

int64_t cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); // CPU time: a preemption is not a slow fault
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Backs the untouched [size] bytes at [p] (on a 2 MB boundary) with huge pages while they
// fault in fast, and faults in the first: its owner writes there at once anyway.
void advise_huge(char* p, size_t size) {
    if (huge_slow) return small_pages(p, size);
    madvise(p, size, MADV_HUGEPAGE);
    int64_t start = cpu_ns();
    *reinterpret_cast<volatile char*>(p) = 0;
    if (cpu_ns() - start < SLOW_HUGE_NS) return;
    huge_slow = true;
    if (size > HUGE_PAGE) small_pages(p + HUGE_PAGE, size - HUGE_PAGE);
}

// [size] bytes (a page multiple) mapped with [prot] and [flags] on a 2 MB boundary, or
// nullptr when refused. Huge pages cover only whole aligned spans (the kernel aligns only
// lengths that are 2 MB multiples): a span more is mapped and what is around the block
// given back.
char* map_on_spans(size_t size, int prot, int flags) {
    void* q = mmap(nullptr, size + HUGE_PAGE, prot, flags, -1, 0);
    if (q == MAP_FAILED) return nullptr;
    auto* start = static_cast<char*>(q);
    auto* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1));
    if (p > start) munmap(start, size_t(p - start));
    munmap(p + size, size_t(start + HUGE_PAGE - p)); // p lies less than a span past start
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
    char* p = map_on_spans(size, prot, MAP_PRIVATE | MAP_ANONYMOUS);
    if (p) {
        advise_huge(p, size);
        return p;
    }
    // The span more may be what is refused: the block alone, where it falls, takes huge
    // pages only on the spans it covers whole, without a probe.
    void* q = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (q == MAP_FAILED) return nullptr;
    if (huge_slow) small_pages(q, size);
    else madvise(q, size, MADV_HUGEPAGE);
    return q;
}

bool unmap(void* p, size_t size) { return munmap(p, mapped(size)) == 0; }

void* reserve_huge(size_t size) {
    return map_on_spans(size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
}

void* reserve(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commit(void* p, size_t size, bool huge) {
    if (mprotect(p, size, PROT_READ | PROT_WRITE) != 0) return false;
    if (huge) advise_huge(static_cast<char*>(p), size);
    return true;
}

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
