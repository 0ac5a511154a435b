// tests/unit/checksum_test.cpp: the checksums' known values, their fast paths against the
// reference loops, and the running forms fed in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datatypes/symbol.h"
#include "runtime/case.h"
#include "runtime_fixture.h"
#include "services/checksum.h"
#include "services/random.h"

using namespace zyl;

namespace {

// Views the string's characters as unsigned bytes without copying, so the pointer is only good
// while the string lives.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Each byte is the low 8 bits of one mt19937 draw, so a given seed yields the same data on every
// run.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(g());
    return v;
}

// Lengths around every boundary of the fast paths: 8-byte slices, 16/64-byte lanes,
// 32-byte vector steps and the 5552-byte reduction runs.
std::vector<size_t> edge_lengths() {
    std::vector<size_t> v;
    for (size_t n = 0; n <= 200; n++) v.push_back(n);
    // 11104 is two full 5552-byte reduction runs; 65535 to 65537 straddle 64 KB.
    for (size_t n : {255, 256, 257, 1023, 1024, 1025, 5551, 5552, 5553, 11104, 11105, 65535, 65536, 65537})
        v.push_back(n);
    return v;
}

} // namespace

// Each row gives the expected CRC-32, Adler-32 and TCP sum of one text; the empty text gives each
// sum's starting state.
TEST(Checksum, KnownValues) {
    struct {
        std::string text;
        uint32_t crc, adler, tcp;
    } cases[] = {
        {"", 0, 1, 0xFFFF},
        {"\x01", 0xA505DF1B, 0x00020002, 0xFFFE},
        {"abc", 0x352441C2, 0x024D0127, 40506},
        {"123456789", 0xCBF43926, 0x091E01DE, 0x2EF2},
        {"Wikipedia", 0xADAAC02E, 0x11E60398, 0x67FD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(checksum::crc32(bytes(c.text), c.text.size()), c.crc);
        EXPECT_EQ(checksum::adler32(bytes(c.text), c.text.size()), c.adler);
        EXPECT_EQ(checksum::tcp(bytes(c.text), c.text.size()), c.tcp);
    }
}

TEST(Checksum, FastPathsAgreeWithTheReferenceLoops) {
    std::vector<uint8_t> data = noise(70000, 1);
    // All 0xFF bytes drive the Adler sums to their largest values between reductions.
    std::vector<uint8_t> ones(70000, 0xFF);
    for (const auto* d : {&data, &ones}) {
        for (size_t n : edge_lengths()) {
            SCOPED_TRACE(n);
            for (size_t off : {size_t(0), size_t(3)}) { // unaligned starts too
                const uint8_t* p = d->data() + off;
                // The table loop is the reference; both faster CRC forms must match it from the
                // same start of 0 over the same bytes.
                uint32_t ref = checksum::crc32_update_table(0, p, n);
                ASSERT_EQ(checksum::crc32_update(0, p, n), ref);
                ASSERT_EQ(checksum::crc32_update_sliced(0, p, n), ref);
                // Adler's running state starts at 1, so both forms get 1 and must give the same
                // sum.
                ASSERT_EQ(checksum::adler32_update(1, p, n), checksum::adler32_update_scalar(1, p, n));
            }
        }
    }
}

TEST(Checksum, RunningFormsGiveTheWholeResultInAnySplit) {
    std::vector<uint8_t> data = noise(20000, 2);
    uint32_t crc = checksum::crc32(data.data(), data.size());
    uint32_t adler = checksum::adler32(data.data(), data.size());
    // Cuts of 0 and 20000 leave one piece empty, so an update over no bytes must return its state
    // unchanged.
    for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(5553), size_t(19999), size_t(20000)}) {
        SCOPED_TRACE(cut);
        // The first piece's result is fed back as the state for the rest, which must give the
        // one-call value.
        uint32_t c = checksum::crc32_update(0, data.data(), cut);
        EXPECT_EQ(checksum::crc32_update(c, data.data() + cut, data.size() - cut), crc);
        uint32_t a = checksum::adler32_update(1, data.data(), cut);
        EXPECT_EQ(checksum::adler32_update(a, data.data() + cut, data.size() - cut), adler);
    }
    // Byte by byte, from a start that is not the empty state.
    uint32_t c = 0, a = 1;
    // One-byte updates chain the state through 20000 calls and must still reach the whole-input
    // sums.
    for (uint8_t b : data) c = checksum::crc32_update(c, &b, 1), a = checksum::adler32_update(a, &b, 1);
    EXPECT_EQ(c, crc);
    EXPECT_EQ(a, adler);
}

TEST(Checksum, Xxh64KnownValues) {
    struct {
        std::string text;
        uint64_t hash;
    } cases[] = {
        {"", 0xEF46DB3751D8E999ull},
        {"abc", 0x44BC2CF5AD770999ull},
    };
    for (const auto& c : cases) EXPECT_EQ(checksum::xxh64(bytes(c.text), c.text.size()), c.hash) << c.text;
}

// Sums above 65,536 bytes no longer fit 32 signed bits: all 0xFF bytes show an overflow at once.
TEST(Checksum, TcpSumOfLongInputsFoldsEveryCarry) {
    // The length is odd, so one 0xFF byte is left over after the 16-bit words.
    std::vector<uint8_t> ones(200001, 0xFF);
    // Every word is 0xFFFF, which is 0 in ones'-complement arithmetic; the odd 0xFF stays.
    EXPECT_EQ(checksum::tcp(ones.data(), ones.size()), 0xFF00u);
    // Dropping the odd byte leaves only 0xFFFF words, whose folded sum complements to 0.
    EXPECT_EQ(checksum::tcp(ones.data(), ones.size() - 1), 0u);
}

TEST(Checksum, DigestsRefuseWhatIsNoDigest) {
    // Sets up the digests before any digest call.
    checksum::init_digests();
    uint8_t out[checksum::MAX_DIGEST];
    for (auto a : {checksum::A_TCP, checksum::A_CRC32, checksum::A_NONE, checksum::algorithm(7)}) {
        // Each of these is no digest here: a zero-length digest is refused and its digest and
        // block sizes read 0; algorithm(7) checks a number past the named ones.
        EXPECT_EQ(checksum::digest(a, out, 0, out), checksum::REFUSED) << a;
        EXPECT_EQ(checksum::digest_size(a), 0u) << a;
        EXPECT_EQ(checksum::block_size(a), 0u) << a;
    }
    struct {
        checksum::algorithm a;
        size_t size, block;
    } sizes[] = {{checksum::A_MD5, 16, 64},     {checksum::A_SHA1, 20, 64},      {checksum::A_SHA256, 32, 64},
                 {checksum::A_SHA384, 48, 128}, {checksum::A_SHA512, 64, 128}};
    for (const auto& c : sizes) {
        EXPECT_EQ(checksum::digest_size(c.a), c.size);
        EXPECT_EQ(checksum::block_size(c.a), c.block);
        // A zero-length input is accepted by every real digest; out serves as both the empty input
        // and the output.
        EXPECT_EQ(checksum::digest(c.a, out, 0, out), checksum::OK);
    }
}

// An empty key or message may come as a null pointer (an empty binary's bytes).
TEST(Checksum, HmacOfEmptyKeyAndMessageFromNullPointers) {
    checksum::init_digests();
    uint8_t out[checksum::MAX_DIGEST];
    const uint8_t md5[] = {0x74, 0xe6, 0xf7, 0x29, 0x8a, 0x9c, 0x2d, 0x16,
                           0x89, 0x35, 0xf5, 0x8c, 0x00, 0x1b, 0xad, 0x88};
    // Key and message are both null with length 0, and the result must match the fixed 16-byte MD5
    // HMAC.
    ASSERT_EQ(checksum::hmac(checksum::A_MD5, nullptr, 0, nullptr, 0, out), checksum::OK);
    EXPECT_EQ(std::memcmp(out, md5, sizeof md5), 0);
}

namespace {

struct ChecksumWords : zyl::testing::RuntimeTest {
    // The symbol table is allocated here before the test makes any symbol.
    void SetUp() override {
        RuntimeTest::SetUp();
        random::init();
        unicode::init_case_tables();
        symbol::init_table(series::alloc_cells(symbol::TABLE_SIZE));
        checksum::init();
    }
    void TearDown() override {
        // Clears the symbol table so the next test does not find this one's table.
        symbol::table = {};
        RuntimeTest::TearDown();
    }
};

} // namespace

TEST_F(ChecksumWords, MethodWordsInAnyCase) {
    struct {
        const char* name;
        checksum::algorithm number;
        size_t size;
    } words[] = {{"tcp", checksum::A_TCP, 0},        {"MD5", checksum::A_MD5, 16},
                 {"Sha1", checksum::A_SHA1, 20},     {"CRC32", checksum::A_CRC32, 0},
                 {"adler32", checksum::A_NONE, 0},   {"sha256", checksum::A_SHA256, 32},
                 {"SHA384", checksum::A_SHA384, 48}, {"sha512", checksum::A_SHA512, 64},
                 {"HASH", checksum::A_NONE, 0}};
    for (const auto& w : words) {
        SCOPED_TRACE(w.name);
        uint32_t sym = symbol::make(w.name);
        // Each word names a method whatever its letter case; adler32 and HASH are methods too but
        // map to A_NONE, so their digest size is 0.
        EXPECT_TRUE(checksum::is_method(sym));
        EXPECT_EQ(checksum::method_number(sym), w.number);
        EXPECT_EQ(checksum::digest_size(checksum::method_number(sym)), w.size);
    }
    // Near misses of method names (a short form, a hyphen, another digest) are not methods.
    for (const char* other : {"crc", "sha", "sha-256", "md4"}) EXPECT_FALSE(checksum::is_method(symbol::make(other))) << other;
}
