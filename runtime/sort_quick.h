// runtime/sort_quick.h: the unstable sort's steps (runtime/sort.h) over any records type R,
// so that a caller with records of one known type gets its comparison and exchange inlined
// and the very same order. R gives cmp(i, j) (the comparator's answer for the records at i
// and j), swap(i, j), and from(i) (the records from i on).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zyl::sort::quick {

inline int sign(int32_t c) { return (c > 0) - (c < 0); }

// Reverses [i, j) in place, swapping from both ends.
template <typename R> void reverse(const R& r, size_t i, size_t j) {
    for (; i + 1 < j; i++, j--) r.swap(i, j - 1);
}

// Moves the record at [k] backwards past every predecessor that compares greater.
template <typename R> void insert_back(const R& r, size_t k) {
    for (; k > 0 && r.cmp(k - 1, k) > 0; k--) r.swap(k - 1, k);
}

// {== Quicksort entry: the sorted prefix

// True when the record at [i] may stay before the one at [j] in direction [d] (+1 or -1).
template <typename R> bool in_order(const R& r, size_t i, size_t j, int d) {
    return sign(r.cmp(i, j)) * d <= 0;
}

struct prefix {
    size_t last; // index of the prefix's last record
    int d;       // +1 ascending, -1 descending, 0 while all records compared equal
};

// The run at the front, in whichever direction its first unequal pair shows.
template <typename R> prefix initial_run(const R& r, size_t n) {
    int d = 0;
    size_t i = 1;
    for (; i < n; i++) {
        int s = sign(r.cmp(i - 1, i));
        if (d == 0)
            d = -s;
        else if (s * d > 0)
            break;
    }
    return {i - 1, d};
}

// How ordered the rest looks: one neighbour pair every 97 records votes for a direction.
template <typename R> ptrdiff_t score(const R& r, size_t n, const prefix& run) {
    ptrdiff_t s = static_cast<ptrdiff_t>(run.last + 1) * run.d;
    for (size_t i = run.last + 1; i + 1 < n; i += 97) s -= sign(r.cmp(i, i + 1));
    return s;
}

// Grows the prefix by ordered blocks of at least 4 records found further on, swapping each to
// the prefix's end. A block that starts at or before the prefix's end already continues it
// (only an inconsistent comparator gets a block to start on the prefix's last record).
template <typename R> void absorb(const R& r, size_t n, prefix& pre) {
    size_t& P = pre.last;
    for (size_t w = P;;) {
        size_t q = w + 10;
        if (q >= n) return;
        size_t b = w + 9;
        while (q < n && in_order(r, q - 1, q, pre.d)) q++;
        while (b > P && in_order(r, b - 1, b, pre.d)) b--;
        w = q;
        if (q - b < 4) continue;
        size_t end = P; // where the block goes: one past the records kept in the prefix
        if (P > 0) {
            size_t f = std::min((q - b) / 2, P / 4);
            size_t i = 0;
            while (i < f && !in_order(r, P - i, b + i, pre.d)) i++;
            if (i == f) continue;
            end = P + 1 - i; // drop the prefix records that would sort after the block's start
            b += i;
        }
        if (b <= end) {
            P = q - 1;
            continue;
        }
        for (size_t j = b; j < q; j++) r.swap(j, end++);
        P = end - 1;
    }
}

// }==

// {== Sample quicksort

// Puts the records at [i] and [j] in order.
template <typename R> void order_pair(const R& r, size_t i, size_t j) {
    if (r.cmp(i, j) > 0) r.swap(i, j);
}

// A region [0, l) ready to partition: pivot at p, p records below it already on the low side,
// u records at the region's end already on the high side.
struct region {
    size_t l;
    size_t p;
    size_t u;
};

// No usable sample: the median of three records of the first l.
template <typename R> region median_of_three(const R& r, size_t n) {
    size_t l = n > 511 ? 63 : n;
    r.swap(l / 2, 1);
    order_pair(r, 0, 1);
    order_pair(r, 1, l - 1);
    order_pair(r, 0, 1);
    return {l, 1, 1};
}

// A sorted sample of h records at the front (sorted > 0) or at the end: spread it around its
// middle record, over the whole array or over a region of 16h - 1 records drawn from it.
template <typename R> region from_sample(const R& r, ptrdiff_t sorted, size_t n, size_t h) {
    size_t l = n / 256 < h ? n : 16 * h - 1;
    if (sorted < 0) {
        // Front to back so the sample arrives intact even where the ranges overlap.
        size_t front = l < n ? h : (h + 1) / 2;
        for (size_t k = 0; k < front; k++) r.swap(k, n - h + k);
    }
    if (sorted > 0 || l < n) {
        if (l < n) {
            size_t stride = n / l;
            for (size_t j = 0; h + j < l; j++) r.swap(h + j, h + j * stride);
        }
        // Top down, for the same reason: the upper half may overlap the region's end.
        for (size_t k = 1; k <= h / 2; k++) r.swap(h - k, l - k);
    }
    return {l, (h - 1) / 2, h / 2};
}

struct split {
    size_t low_end;    // the smaller records end here (the low sample before them)
    size_t high_start; // the greater records start here (the high sample after them)
};

// Three-way partition of [p + 1, l - u) around the pivot at p; equal records gather just after
// the pivot and then move, with it, between the smaller and the greater records.
template <typename R> split partition(const R& r, const region& g) {
    size_t p = g.p;
    size_t i = p + 1, eq = p + 1, j = g.l - 1 - g.u;
    for (;;) {
        int32_t c = 0;
        while (i <= j && (c = r.cmp(i, p)) <= 0) {
            if (c == 0) r.swap(i, eq++);
            i++;
        }
        while (j > i && (c = r.cmp(j, p)) > 0) j--;
        if (j <= i) break;
        r.swap(i, j);
        if (c == 0) r.swap(i, eq++);
        i++;
        j--;
    }
    size_t smaller = i - eq;
    size_t m = std::min(eq - p, smaller);
    for (size_t k = 0; k < m; k++) r.swap(p + k, i - m + k);
    return {p + smaller, i};
}

template <typename R> void insertion(const R& r, size_t n) {
    for (size_t k = 1; k < n; k++) insert_back(r, k);
}

// Partitions around a sample's middle record, recursing on the part above and looping on the
// part below (or, after a region, on the whole array with the region as the next sample).
template <typename R> void sample_sort(const R& r, ptrdiff_t sorted, size_t n) {
    while (n > 7) {
        size_t h = static_cast<size_t>(sorted < 0 ? -sorted : sorted);
        region g = h <= 2 ? median_of_three(r, n) : from_sample(r, sorted, n, h);
        split s = partition(r, g);
        if (g.l - s.high_start > g.u)
            sample_sort(r.from(s.high_start), -static_cast<ptrdiff_t>(g.u), g.l - s.high_start);
        if (g.l < n) {
            // The region is now in order: the sample for the whole array.
            if (s.low_end > g.p) sample_sort(r, static_cast<ptrdiff_t>(g.p), s.low_end);
            sorted = static_cast<ptrdiff_t>(g.l);
        } else {
            n = s.low_end;
            sorted = static_cast<ptrdiff_t>(g.p);
            if (n <= g.p) return;
        }
    }
    insertion(r, n);
}

// }==

// quicksort_start over [r]'s [n] records: the sorted prefix gathered, then the sample sort.
template <typename R> void start(const R& r, size_t n) {
    if (n < 2) return;
    prefix pre = initial_run(r, n);
    ptrdiff_t s = score(r, n, pre);
    if (static_cast<size_t>(s < 0 ? -s : s) > n / 512) {
        if (s * pre.d < 0) pre = {0, -pre.d};
        absorb(r, n, pre);
    }
    if (pre.d < 0) reverse(r, 0, pre.last + 1);
    if (pre.last + 1 < n) sample_sort(r, static_cast<ptrdiff_t>(pre.last + 1), n);
}

} // namespace zyl::sort::quick
