// tests/unit/names_test.cpp: system names that are not UTF-8, read as text and written back to
// the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "datatypes/string.h"
#include "runtime/platform/names.h"
#include "runtime/unicode.h"
#include "runtime_fixture.h"

using namespace zyl;

namespace {

using bytes = std::vector<uint8_t>;
using points = std::vector<uint32_t>;
using Names = zyl::testing::RuntimeTest;

// Wraps the node in a string cell at index 0 and reads each code point by absolute position, so a
// test sees exactly the units a load produced, escapes included, rather than any encoded bytes.
points chars_of(node_id n) {
    cell v{T_string, 0, n, 0};
    points out;
    for (uint32_t i = 0; i < string::length_of(&v); i++) out.push_back(string::rs_abs_char_at(&v, i));
    return out;
}

// The bytes that text [n] names: its UTF-8, then the system's form.
bytes system_bytes(node_id n) {
    cell v{T_string, 0, n, 0};
    node_id conv = 0;
    int64_t length = -1;
    // Passing -1 lets to_utf8 fill in the real byte length. to_system then rewrites the buffer in
    // place and returns the new count, which can be smaller: an escape's three UTF-8 bytes shrink
    // back to its one byte, as the last test shows.
    auto* p = const_cast<uint8_t*>(unicode::to_utf8(&v, length, conv));
    size_t k = names::to_system(p, size_t(length));
    return bytes(p, p + k);
}

} // namespace

// Each row is loaded as a fresh text (target 0) and checked both ways. A byte that does not decode
// becomes one escape code point, U+DC00 plus the byte: 0xFF gives U+DCFF. Writing the text back
// must then give the input bytes unchanged.
TEST_F(Names, BytesThatDoNotDecodeBecomeTheirEscapes) {
    struct row {
        const char* what;
        bytes in;
        points want;
    };
    const row rows[] = {
        {"ASCII", {'a', '/', 'b'}, {'a', '/', 'b'}},
        {"UTF-8 of every length", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, {0xE9, 0x20AC, 0x1F600}},
        {"a lone high byte", {'b', 0xFF, '.'}, {'b', 0xDCFF, '.'}},
        {"a continuation byte alone", {0x80, 'x'}, {0xDC80, 'x'}},
        {"a cut sequence, then ASCII", {0xE2, 0x82, 'x'}, {0xDCE2, 0xDC82, 'x'}},
        {"a cut sequence at the end", {'x', 0xF0, 0x9F, 0x98}, {'x', 0xDCF0, 0xDC9F, 0xDC98}},
        {"an overlong form", {0xC0, 0xAF}, {0xDCC0, 0xDCAF}},
        {"a UTF-8 surrogate", {0xED, 0xA0, 0x80}, {0xDCED, 0xDCA0, 0xDC80}},
        {"an escape's own bytes", {0xED, 0xB3, 0xBF}, {0xDCED, 0xDCB3, 0xDCBF}},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"a byte-order mark is a name's own", {0xEF, 0xBB, 0xBF, 'a'}, {0xFEFF, 'a'}},
        {"U+FFFE decodes", {0xEF, 0xBF, 0xBE}, {0xFFFE}},
        {"Latin-1 text stays one byte a unit", {0xC3, 0xBF}, {0xFF}},
        {"empty", {}, {}},
    };
    for (const row& r : rows) {
        node_id n = names::load(r.in.data(), r.in.size(), 0);
        EXPECT_EQ(chars_of(n), r.want) << r.what;
        EXPECT_EQ(system_bytes(n), r.in) << r.what;
    }
}

TEST_F(Names, AppendsAndWidensATarget) {
    const bytes head = {'d', 0xE9};
    // Only the first byte is loaded, so the target holds "d" at one byte a unit, and the 0xE9 is
    // never read.
    node_id n = unicode::load_cp1251(head.data(), 1, 0, false); // "d", unit 1
    const bytes more = {'/', 0xFE, 0xF0, 0x9F, 0x98, 0x80};
    // Loading into a non-zero target appends and answers that same node. U+1F600 does not fit the
    // one-byte units, so the buffer must widen to four bytes a unit.
    EXPECT_EQ(names::load(more.data(), more.size(), n), n);
    EXPECT_EQ(chars_of(n), (points{'d', '/', 0xDCFE, 0x1F600}));
    EXPECT_EQ(memory::buffer_of(n)->unit(), 4u);
}

TEST_F(Names, AnyBytesComeBackWhole) {
    // The fixed seed keeps all 500 rounds repeatable. The pool mixes ASCII, lead bytes, lone
    // continuation bytes and the bytes that begin escape sequences, so random strings hit cut,
    // stray and escape-like sequences.
    std::mt19937 rng(85);
    const uint8_t pool[] = {'a', '/', 0x80, 0xBF, 0xC2, 0xC3, 0xE2, 0xED, 0xB2, 0xB3, 0xF0, 0x9F, 0xFF};
    for (int round = 0; round < 500; round++) {
        // Lengths run from 0 to 23, so the empty name comes up too.
        bytes in(rng() % 24);
        for (uint8_t& b : in) b = pool[rng() % sizeof pool];
        node_id n = names::load(in.data(), in.size(), 0);
        ASSERT_EQ(system_bytes(n), in) << "round " << round;
    }
}

TEST_F(Names, OtherCodePointsGoOutAsUtf8) {
    // Only U+DC80 to U+DCFF are escapes: U+DC7F and U+DD00 have no byte of their own.
    std::string text = "\xED\xB1\xBF|\xED\xB4\x80|\xED\xB2\x80|\xED\xB3";
    // to_system also works in place on a std::string. Only the third piece is an escape and
    // shrinks to its one byte. The other pieces, the cut sequence at the end among them, pass
    // through unchanged.
    names::to_system(text);
    EXPECT_EQ(text, "\xED\xB1\xBF|\xED\xB4\x80|\x80|\xED\xB3");
}
