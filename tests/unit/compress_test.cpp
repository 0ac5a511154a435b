// tests/unit/compress_test.cpp: the gzip and zlib framings and the sizing rules of the
// `compress` and `decompress` natives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/compress.h"

using namespace zyl::compress;

namespace {

using bytes = std::vector<uint8_t>;

// Compresses in two calls. A query with no buffer must answer TOO_SMALL and set size to the
// capacity needed. A buffer of that size must then succeed, after which size holds the bytes
// actually written.
bytes packed(int m, const bytes& in, int level = -1) {
    size_t size = 0;
    EXPECT_EQ(compress_with(m, nullptr, size, in.data(), in.size(), level), TOO_SMALL);
    bytes out(size);
    EXPECT_EQ(compress_with(m, out.data(), size, in.data(), in.size(), level), OK);
    out.resize(size); // zstd asks for its bound, then writes less
    return out;
}

// Decompresses by query and retry. The first call, with no buffer, reports TOO_SMALL and a size.
// Up to two more calls each allocate the size last reported, so a hint that proves too low gets
// one more try. Whatever the result, out is cut to the final size, and the last status is
// returned.
int unpacked(int m, const bytes& in, bytes& out, size_t limit = SIZE_MAX) {
    size_t size = 0;
    int r = decompress_with(m, nullptr, size, in.data(), in.size(), limit);
    for (int i = 0; i < 2 && r == TOO_SMALL; i++) {
        out.assign(size, 0);
        r = decompress_with(m, out.data(), size, in.data(), in.size(), limit);
    }
    out.resize(size);
    return r;
}

// Numbering lines by i * 7 % 1000 gives 1000 distinct lines that repeat, so the data compress well
// but not trivially; the last line is cut so the length is exactly n.
bytes text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; i++) s += "line " + std::to_string(i * 7 % 1000) + " of the text\n";
    s.resize(n);
    return bytes(s.begin(), s.end());
}

} // namespace

// For each capacity too small, down to zero bytes, the call must report the full size that packed
// measured and leave every guard byte past the capacity untouched.
TEST(Framings, AskForTheirWholeSizeWhenEvenTheHeaderDoesNotFit) {
    bytes in = text(5000);
    for (int m : {M_GZIP, M_ZLIB}) {
        size_t need = packed(m, in).size();
        for (size_t cap : {size_t(0), size_t(1), size_t(5), size_t(17), need - 1}) {
            bytes out(cap + 4, 0xEE);
            size_t size = cap;
            EXPECT_EQ(compress_with(m, out.data(), size, in.data(), in.size(), -1), TOO_SMALL) << m << " " << cap;
            EXPECT_EQ(size, need) << m << " " << cap;
            for (size_t i = cap; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE);
        }
    }
}

TEST(Framings, GzipDataIsCompressedAgainAndMembersFollowEachOther) {
    bytes in = text(3000), out;
    bytes gz = packed(M_GZIP, in);
    // Gzipping gzip data must make a new stream that decodes back to the first one, byte for byte.
    bytes twice = packed(M_GZIP, gz);
    EXPECT_NE(twice, gz);
    ASSERT_EQ(unpacked(M_GZIP, twice, out), OK);
    EXPECT_EQ(out, gz);
    // Two members laid end to end decode to the concatenation of their contents.
    bytes two = gz;
    bytes second = packed(M_GZIP, bytes{'x', 'y'});
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_EQ(unpacked(M_GZIP, two, out), OK);
    bytes both = in;
    both.insert(both.end(), {'x', 'y'});
    EXPECT_EQ(out, both);
    two.push_back(0);
    EXPECT_EQ(unpacked(M_GZIP, two, out), MALFORMED) << "bytes after the last member";
}

TEST(Framings, SizeClaimsAreHintsCappedByWhatTheInputCanInflateTo) {
    bytes gz = packed(M_GZIP, text(100));
    for (int i = 1; i <= 4; i++) gz[gz.size() - size_t(i)] = 0xFF; // the size field claims 4 GB
    size_t size = 0;
    // With the size field claiming more than the input can inflate to, the size query answers the
    // input length times MAX_EXPANSION rather than the claim.
    EXPECT_EQ(gunzip(nullptr, size, gz.data(), gz.size()), TOO_SMALL);
    EXPECT_EQ(size, gz.size() * MAX_EXPANSION);
    bytes out;
    // The altered size field no longer agrees with the decoded length, so decoding ends MALFORMED.
    EXPECT_EQ(unpacked(M_GZIP, gz, out), MALFORMED);
    // For a 10-byte input, a 1 GiB claim is cut to 10 * MAX_EXPANSION, while a 500-byte claim
    // stands as given.
    EXPECT_EQ(capped_claim(1u << 30, 10), 10 * MAX_EXPANSION);
    EXPECT_EQ(capped_claim(500, 10), 500u);
}

// A MiB of zeros at level 9 inflates far past 4096 bytes, so each method must stop with TOO_LARGE.
// A limit equal to the exact output length still succeeds, so the limit is inclusive.
TEST(Framings, StopOnceTheOutputPassesTheLimit) {
    bytes zeros(1 << 20, 0), out;
    for (int m : {M_DEFLATE, M_ZLIB, M_GZIP}) {
        bytes z = packed(m, zeros, 9);
        EXPECT_EQ(unpacked(m, z, out, 4096), TOO_LARGE) << m;
        EXPECT_EQ(unpacked(m, z, out, zeros.size()), OK) << m;
    }
}

TEST(Framings, ZlibStreamMustEndWhereItsCheckValueBegins) {
    bytes z = packed(M_ZLIB, text(1000)), out;
    ASSERT_EQ(unpacked(M_ZLIB, z, out), OK);
    bytes padded = z;
    // A zero byte slipped in just before the four-byte check value leaves data after the deflate
    // stream ends, and that must be refused.
    padded.insert(padded.end() - 4, 0);
    EXPECT_EQ(unpacked(M_ZLIB, padded, out), MALFORMED);
    bytes big_window = z;
    big_window[0] = 0x88, big_window[1] = 0x1C; // a 64 KB window, still a multiple of 31
    // The header's own check still holds, so it is the window size alone that gets this stream
    // refused.
    EXPECT_EQ(unpacked(M_ZLIB, big_window, out), MALFORMED);
}

TEST(DecompressSizing, CompressStartsFromTheInputAndAPart) {
    // Capacity is the input length plus 32 plus a part that is 0 for empty input and 2 for 4096
    // bytes.
    EXPECT_EQ(compress_capacity(0), 32u);
    EXPECT_EQ(compress_capacity(4096), 4096u + 2 + 32);
}

// Runs each method over compressible and mixed data, in whole, check-flipped, truncated and
// doubled forms, under no limit and a 5000-byte limit. decompress_grown must give the status of
// the query-and-retry decoding, and the same bytes on OK, from any starting hint.
TEST(DecompressGrown, AnswersAsTheMeasuredDecodingForEveryMethod) {
    bytes zeros(3 << 20, 0), mixed = text(200000);
    for (int m : {M_DEFLATE, M_ZLIB, M_GZIP, M_ZSTD}) {
        for (const bytes* in : {&zeros, &mixed}) {
            bytes z = packed(m, *in, 9), bad_check = z, cut(z.begin(), z.end() - 9);
            bad_check.back() ^= 1;
            bytes twice = z; // gzip members and zstd frames follow each other
            twice.insert(twice.end(), z.begin(), z.end());
            for (const bytes* data : {&z, &bad_check, &cut, &twice}) {
                for (size_t limit : {size_t(SIZE_MAX), size_t(5000)}) {
                    bytes measured;
                    int r = unpacked(m, *data, measured, limit);
                    // zstd frames that do not hold together are refused before any decoding
                    uint64_t room = 0, first = 0;
                    // Where the extent check rejects the input, only the measured decoding's
                    // MALFORMED answer is compared.
                    if (decompress_extent(m, data->data(), data->size(), 0, limit, room, first) != OK) {
                        EXPECT_EQ(r, MALFORMED) << m;
                        continue;
                    }
                    // The hints tried are none, the extent's own first guess, and the exact
                    // decoded size.
                    for (size_t hint : {size_t(0), size_t(first), measured.size()}) {
                        heap_output g(data->data(), hint);
                        size_t size = 0;
                        ASSERT_EQ(decompress_grown(m, g, data->size(), limit, size), r) << m << " " << hint;
                        if (r == OK) {
                            ASSERT_EQ(bytes(g.data, g.data + size), measured) << m << " " << hint;
                        }
                    }
                }
            }
        }
    }
}

namespace {

// A growing output that moves its input at every growth, spoiling the old copy, and grows
// by a quarter, each growth keeping only the bytes it is told are in use.
struct moving_output final : growing_output {
    // Replaced buffers stay alive but filled with 0xA5, so a decoder still reading an old input or
    // output pointer yields wrong bytes and fails the comparison.
    std::vector<std::unique_ptr<bytes>> inputs, outputs; // the old ones stay, spoiled
    int growths = 0;
    explicit moving_output(const bytes& in) {
        inputs.push_back(std::make_unique<bytes>(in));
        input = inputs.back()->data();
        outputs.push_back(std::make_unique<bytes>(16));
        data = outputs.back()->data();
        cap = 16;
    }
    // Each call moves the input to a fresh copy and spoils the previous one. It also copies the
    // used output bytes into a new 0x5A-filled buffer of need plus a quarter plus 100, then spoils
    // the old output. For example, need 16 gives 16 + 4 + 100 = 120. It never refuses to grow.
    bool grow(size_t need, size_t used) override {
        growths++;
        inputs.push_back(std::make_unique<bytes>(*inputs.back()));
        std::fill(inputs[inputs.size() - 2]->begin(), inputs[inputs.size() - 2]->end(), 0xA5);
        input = inputs.back()->data();
        size_t more = need + need / 4 + 100; // some dozens of growths, not thousands
        auto out = std::make_unique<bytes>(more, 0x5A);
        std::copy(data, data + used, out->data());
        std::fill(data, data + cap, 0xA5);
        outputs.push_back(std::move(out));
        data = outputs.back()->data();
        cap = more;
        return true;
    }
};

} // namespace

// Starting from 16 bytes, 300000 bytes of text force more than two growths. Gzip and zstd get two
// streams back to back, so decoding must carry on past the first end using the moved input.
TEST(DecompressGrown, FindsItsInputAgainAfterEveryGrowth) {
    bytes in = text(300000);
    for (int m : {M_DEFLATE, M_ZLIB, M_GZIP, M_ZSTD}) {
        bytes one = packed(m, in, 6), z = one, want = in;
        if (m == M_GZIP || m == M_ZSTD) { // members and frames go on from where the last ended
            z.insert(z.end(), one.begin(), one.end());
            want.insert(want.end(), in.begin(), in.end());
        }
        moving_output g(z);
        size_t size = 0;
        ASSERT_EQ(decompress_grown(m, g, z.size(), SIZE_MAX, size), OK) << m;
        EXPECT_GT(g.growths, 2) << m;
        EXPECT_EQ(bytes(g.data, g.data + size), want) << m;
    }
}

TEST(DecompressGrown, StartsFromWhatTheDataDeclareWithinWhatTheyCanGive) {
    bytes in = text(100000), gz = packed(M_GZIP, in), z = packed(M_ZSTD, in);
    bytes lying_gz = gz;
    for (int i = 1; i <= 4; i++) lying_gz[lying_gz.size() - size_t(i)] = 0xFF; // claims 4 GB
    // A frame that declares no size: one RLE block of 1000 bytes in a 1 KB window.
    const bytes unsized = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x43, 0x1F, 0x00, 0x61};
    struct row {
        int method;
        const bytes* data;
        uint64_t claim, limit, room, hint;
    };
    // Each row gives the expected room and starting hint. Room is capped by the input times
    // MAX_EXPANSION, by the limit, or, for zstd, by the declared size. The hint is a caller's
    // claim when given (7, 50), else a declared size within the room, else four times the input.
    for (row r : {
             row{M_DEFLATE, &gz, 0, SIZE_MAX, gz.size() * MAX_EXPANSION, gz.size() * 4},
             row{M_ZLIB, &gz, 7, SIZE_MAX, gz.size() * MAX_EXPANSION, 7},
             row{M_GZIP, &gz, 0, SIZE_MAX, gz.size() * MAX_EXPANSION, in.size()},
             row{M_GZIP, &lying_gz, 0, SIZE_MAX, gz.size() * MAX_EXPANSION, gz.size() * MAX_EXPANSION},
             row{M_GZIP, &gz, 0, 1000, 1000, 1000},
             row{M_ZSTD, &z, 0, SIZE_MAX, in.size(), in.size()},
             row{M_ZSTD, &z, 50, SIZE_MAX, in.size(), 50},
             row{M_ZSTD, &unsized, 0, SIZE_MAX, 1000, 4 * unsized.size()},
         }) {
        uint64_t room = 0, hint = 0;
        ASSERT_EQ(decompress_extent(r.method, r.data->data(), r.data->size(), r.claim, r.limit, room, hint), OK)
            << r.method << " " << r.claim;
        EXPECT_EQ(room, r.room) << r.method << " " << r.claim;
        EXPECT_EQ(hint, r.hint) << r.method << " " << r.claim;
    }
    uint64_t room = 0, hint = 0;
    // One byte short, the unsized frame fails the extent check. Whole, and grown from a zero hint,
    // it decodes to its 1000 bytes.
    EXPECT_EQ(decompress_extent(M_ZSTD, unsized.data(), unsized.size() - 1, 0, SIZE_MAX, room, hint), MALFORMED);
    heap_output g(unsized.data(), 0);
    size_t size = 0;
    EXPECT_EQ(decompress_grown(M_ZSTD, g, unsized.size(), SIZE_MAX, size), OK);
    EXPECT_EQ(bytes(g.data, g.data + size), bytes(1000, 0x61));
}
