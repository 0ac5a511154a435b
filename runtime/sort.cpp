// runtime/sort.cpp: the sample quicksort with its sorted-prefix entry, and the stable merge sort.
#include "runtime/sort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/common.h"
#include "runtime/error.h"
#include "runtime/sort_quick.h"

namespace zyl::sort {

namespace {

// {== Records

template <typename W> inline void swap_words(uint8_t* a, uint8_t* b, size_t size) {
    for (size_t i = 0; i < size; i += sizeof(W)) {
        W x, y;
        std::memcpy(&x, a + i, sizeof(W));
        std::memcpy(&y, b + i, sizeof(W));
        std::memcpy(a + i, &y, sizeof(W));
        std::memcpy(b + i, &x, sizeof(W));
    }
}

// Record sizes of cells (16) and of wide text units (4) get fixed-size code the compiler inlines.
inline void swap_bytes(uint8_t* x, uint8_t* y, size_t size) {
    if (size == 16)
        swap_words<uint64_t>(x, y, 16);
    else if (size == 4)
        swap_words<uint32_t>(x, y, 4);
    else if (size % 8 == 0)
        swap_words<uint64_t>(x, y, size);
    else if (size % 4 == 0)
        swap_words<uint32_t>(x, y, size);
    else
        swap_words<uint8_t>(x, y, size);
}

inline void copy_record(uint8_t* to, const uint8_t* from, size_t size) {
    if (size == 16)
        std::memcpy(to, from, 16);
    else if (size == 4)
        std::memcpy(to, from, 4);
    else
        std::memcpy(to, from, size);
}

// An array of records seen by index. Indexes are records, never bytes.
struct records {
    uint8_t* base;
    const params& p;

    uint8_t* at(size_t i) const { return base + i * p.size; }
    int32_t cmp(size_t i, size_t j) const { return p.cmp(at(i), at(j), p.ctx1, p.ctx2); }
    void swap(size_t i, size_t j) const { swap_bytes(at(i), at(j), p.size); }
    records from(size_t i) const { return {at(i), p}; }
};

using quick::insert_back;
using quick::reverse;

// }==

// {== Merge sort

// The records of one run parked in the merge buffer and not yet back in the array. The array
// has exactly that many stale bytes at the gap; when the merge ends, normally or by a
// comparator's error, the destructor puts the parked records there, so none is lost.
struct parked {
    const uint8_t* from; // first parked record
    size_t bytes;        // parked bytes still to place
    uint8_t* gap;        // where they go
    ~parked() {
        if (bytes) std::memcpy(gap, from, bytes);
    }
};

// The left run is the shorter: park it and merge from the front.
void merge_front(uint8_t* s, uint8_t* m, uint8_t* e, uint8_t* buffer, const params& p) {
    const size_t sz = p.size;
    std::memcpy(buffer, s, static_cast<size_t>(m - s));
    parked left{buffer, static_cast<size_t>(m - s), s};
    uint8_t* right = m;
    while (left.bytes && right < e) {
        if (p.cmp(left.from, right, p.ctx1, p.ctx2) <= 0) {
            copy_record(left.gap, left.from, sz);
            left.from += sz;
            left.bytes -= sz;
        } else {
            copy_record(left.gap, right, sz);
            right += sz;
        }
        left.gap += sz;
    }
}

// The right run is shorter: park it and merge from the back.
void merge_back(uint8_t* s, uint8_t* m, uint8_t* e, uint8_t* buffer, const params& p) {
    const size_t sz = p.size;
    std::memcpy(buffer, m, static_cast<size_t>(e - m));
    parked right{buffer, static_cast<size_t>(e - m), m}; // the gap ends where the left run does
    uint8_t* out = e;
    while (right.bytes && right.gap > s) {
        uint8_t* l = right.gap - sz;
        const uint8_t* b = buffer + right.bytes - sz;
        out -= sz;
        if (p.cmp(l, b, p.ctx1, p.ctx2) > 0) {
            copy_record(out, l, sz);
            right.gap = l;
        } else {
            copy_record(out, b, sz);
            right.bytes -= sz;
        }
    }
}

// The merge buffer, freed however the sort ends.
struct heap_buffer {
    uint8_t* data;
    explicit heap_buffer(size_t bytes) : data(static_cast<uint8_t*>(std::malloc(bytes))) {
        if (!data) runtime_error(RT_OUT_OF_MEMORY);
    }
    ~heap_buffer() { std::free(data); }
    heap_buffer(const heap_buffer&) = delete;
    heap_buffer& operator=(const heap_buffer&) = delete;
};

// A run waiting on the stack to be merged; its end is the next run's start.
struct pending {
    size_t start;
    unsigned power;
};

// Powersort's node power of the boundary between runs [s1, e1) and [e1, e2) of [n] records:
// how many leading binary digits the runs' midpoints, as fractions of n, share, plus one.
unsigned node_power(size_t s1, size_t e1, size_t e2, size_t n) {
    size_t a = s1 + e1, b = e1 + e2; // twice the midpoints
    unsigned power = 1;
    while ((a < n) == (b < n)) {
        if (a >= n) {
            a -= n;
            b -= n;
        }
        a *= 2;
        b *= 2;
        power++;
    }
    return power;
}

// Powers on the stack strictly increase and stay below log2(n) + 3: this covers any size_t n.
constexpr size_t RUN_STACK = 72;

// }==

} // namespace

void swap(void* a, void* b, size_t size) {
    swap_bytes(static_cast<uint8_t*>(a), static_cast<uint8_t*>(b), size);
}

void quicksort_start(void* base, size_t n, size_t size, uintptr_t ctx1, uintptr_t ctx2,
                     compare_fn cmp) {
    ZYL_ASSERT(size > 0);
    params p{size, ctx1, ctx2, cmp};
    quick::start(records{static_cast<uint8_t*>(base), p}, n);
}

void quicksort(void* base, ptrdiff_t sorted, size_t n, size_t size, uintptr_t ctx1, uintptr_t ctx2,
               compare_fn cmp) {
    ZYL_ASSERT(size > 0 && static_cast<size_t>(sorted < 0 ? -sorted : sorted) <= n);
    params p{size, ctx1, ctx2, cmp};
    quick::sample_sort(records{static_cast<uint8_t*>(base), p}, sorted, n);
}

uint8_t* find_run(uint8_t* start, uint8_t* end, const params& p) {
    records r{start, p};
    size_t n = static_cast<size_t>(end - start) / p.size;
    if (n < 2) return end;
    size_t k = 2;
    if (r.cmp(0, 1) <= 0) {
        while (k < n && r.cmp(k - 1, k) <= 0) k++;
    } else {
        // Strictly descending only, so reversing it keeps equal records in order.
        while (k < n && r.cmp(k - 1, k) > 0) k++;
        reverse(r, 0, k);
    }
    for (size_t want = std::min<size_t>(n, 24); k < want; k++) insert_back(r, k);
    return r.at(k);
}

void merge(uint8_t* s, uint8_t* m, uint8_t* e, uint8_t* buffer, const params& p) {
    if (e - m < m - s)
        merge_back(s, m, e, buffer, p);
    else
        merge_front(s, m, e, buffer, p);
}

void mergesort(void* base, size_t n, size_t size, uintptr_t ctx1, uintptr_t ctx2, compare_fn cmp) {
    ZYL_ASSERT(size > 0);
    if (n < 2) return;
    size_t bytes;
    if (__builtin_mul_overflow(n / 2, size, &bytes) || bytes > INT32_MAX)
        error::raise(error::cat_script, error::script_too_long);
    heap_buffer buffer(bytes);
    params p{size, ctx1, ctx2, cmp};
    records r{static_cast<uint8_t*>(base), p};
    auto index = [&](const uint8_t* at) { return static_cast<size_t>(at - r.base) / size; };

    pending stack[RUN_STACK];
    size_t top = 0;
    stack[0] = {0, 0}; // sentinel: no power is 0, so it is never merged
    size_t s1 = 0, e1 = index(find_run(r.at(0), r.at(n), p));
    while (e1 < n) {
        size_t e2 = index(find_run(r.at(e1), r.at(n), p));
        unsigned power = node_power(s1, e1, e2, n);
        for (; stack[top].power > power; top--) {
            merge(r.at(stack[top].start), r.at(s1), r.at(e1), buffer.data, p);
            s1 = stack[top].start;
        }
        ZYL_ASSERT(top + 1 < RUN_STACK);
        stack[++top] = {s1, power};
        s1 = e1;
        e1 = e2;
    }
    for (; top > 0; top--) {
        merge(r.at(stack[top].start), r.at(s1), r.at(n), buffer.data, p);
        s1 = stack[top].start;
    }
}

} // namespace zyl::sort
