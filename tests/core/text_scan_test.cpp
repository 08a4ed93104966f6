#include "core/text_scan.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist::text_scan {
namespace {

// The names of the scans whose fast form finds something else than the plain form in `text`, read from
// `offset` bytes into a buffer so that the vector loads also start off their alignment. Empty when all
// agree. The block scans read every block that the text touches, the rest filled with zeros as the
// callers' padding is.
std::string differences(std::string_view text, std::size_t offset = 0) {
    std::string buffer(offset, 'x');
    buffer.append(text);
    buffer.append(BLOCK + (BLOCK - text.size() % BLOCK), '\0');
    const std::string_view in(buffer.data() + offset, text.size());
    std::string found;
    const auto check = [&found](bool same, const char* name) {
        if (!same) {
            found += found.empty() ? name : std::string(", ") + name;
        }
    };
    check(ascii_prefix(in) == plain::ascii_prefix(in), "ascii_prefix");
    check(lower_case_plain_prefix(in) == plain::lower_case_plain_prefix(in), "lower_case_plain_prefix");
    check(json_plain_prefix(in) == plain::json_plain_prefix(in), "json_plain_prefix");
    std::string fast(text.size(), '\0');
    std::string slow(text.size(), '\0');
    lower_ascii(in.data(), in.size(), fast.data());
    plain::lower_ascii(in.data(), in.size(), slow.data());
    check(fast == slow, "lower_ascii");
    for (std::size_t base = 0; base <= text.size(); base += BLOCK) {
        check(cut_candidates(in.data() + base) == plain::cut_candidates(in.data() + base), "cut_candidates");
        check(token_bytes(in.data() + base) == plain::token_bytes(in.data() + base), "token_bytes");
    }
    return found;
}

std::string block_of(std::string_view text) {
    std::string block(text);
    block.resize(BLOCK, '\0');
    return block;
}

TEST(TextScan, BothFormsFindWhatTheySay) {
    struct Case {
        std::string text;
        std::size_t ascii;
        std::size_t lower_case_plain;
        std::size_t json_plain;
        std::string lowered;
    };
    const std::string sixteen = "abcdefghijklmnop";
    const std::vector<Case> cases = {
        {"", 0, 0, 0, ""},
        {"Plain ASCII/Text", 16, 16, 16, "plain ascii/text"},
        {"say \"hi\"", 8, 8, 4, "say \"hi\""},
        {"back\\slash", 10, 10, 4, "back\\slash"},
        {std::string("nul\0x", 5), 5, 5, 3, std::string("nul\0x", 5)},
        {"tab\there\x7f", 9, 9, 3, "tab\there\x7f"},
        {"@AZ[`az{", 8, 8, 8, "@az[`az{"},
        {sixteen + "\xC3\x84x", 16, 19, 16, sixteen + "\xC3\x84x"},
        {sixteen + "K\xE2\x84\xAA", 17, 17, 17, sixteen + "k\xE2\x84\xAA"},
        {"\u0130A", 0, 0, 0, "\u0130a"},
        {sixteen + sixteen + "\x1f", 33, 33, 32, sixteen + sixteen + "\x1f"},
    };
    for (const Case& c : cases) {
        for (const bool fast : {true, false}) {
            const auto scan = [fast](auto fast_form, auto plain_form, std::string_view text) {
                return fast ? fast_form(text) : plain_form(text);
            };
            std::string lowered(c.text.size(), '\0');
            (fast ? lower_ascii : plain::lower_ascii)(c.text.data(), c.text.size(), lowered.data());
            const std::string name = ::testing::PrintToString(c.text) + (fast ? " fast" : " plain");
            EXPECT_EQ(scan(ascii_prefix, plain::ascii_prefix, c.text), c.ascii) << name;
            EXPECT_EQ(scan(lower_case_plain_prefix, plain::lower_case_plain_prefix, c.text),
                      c.lower_case_plain)
                << name;
            EXPECT_EQ(scan(json_plain_prefix, plain::json_plain_prefix, c.text), c.json_plain) << name;
            EXPECT_EQ(lowered, c.lowered) << name;
        }
    }

    // Bit i stands for byte i of the block.
    const std::string cuts = block_of("a.b!c?d\ne,;:\r\x85");
    EXPECT_EQ(cut_candidates(cuts.data()), 0xAAu);
    EXPECT_EQ(plain::cut_candidates(cuts.data()), 0xAAu);
    const std::string tokens = block_of("ab-9 Z_\x80z/:`{@");
    EXPECT_EQ(token_bytes(tokens.data()), 0x10Fu);
    EXPECT_EQ(plain::token_bytes(tokens.data()), 0x10Fu);
    std::string last(BLOCK, ' ');
    last.back() = '?';
    EXPECT_EQ(cut_candidates(last.data()), std::uint64_t{1} << 63);
    EXPECT_EQ(plain::cut_candidates(last.data()), std::uint64_t{1} << 63);
}

TEST(TextScan, FastFormsMatchThePlainFormsForEveryByteAtEveryLength) {
    // Each byte value first, last and in the middle of texts of every length up to two blocks and more,
    // so that it falls before, on and after every edge of a 16-byte load and of a 64-byte block. The
    // filler passes every scan, so the byte under test is the one that decides.
    for (unsigned value = 0; value < 256; ++value) {
        for (std::size_t length = 1; length <= 2 * BLOCK + 2; ++length) {
            for (const std::size_t place : {std::size_t{0}, length / 2, length - 1}) {
                std::string text(length, 'a');
                text[place] = static_cast<char>(value);
                ASSERT_EQ(differences(text), "")
                    << "byte " << value << ", length " << length << ", at " << place;
            }
        }
    }
}

TEST(TextScan, FastFormsMatchThePlainFormsOnRandomBuffers) {
    // Half of the bytes from those that scans stop at or that lie at the edge of a range, the other half
    // any byte at all.
    static const char EDGES[] = "\0\x1f \x7f\x80\xff\xc4\xe2\"\\.!?\n-/09:@AZ[`az{";
    const std::string edges(EDGES, sizeof EDGES - 1);
    std::mt19937 random(23);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = random() % (3 * BLOCK);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += random() % 2 == 0 ? edges[random() % edges.size()] : static_cast<char>(random() % 256);
        }
        // Long plain stretches reach the later loads before a scan stops.
        if (random() % 3 == 0) {
            text.insert(0, std::string(random() % (2 * BLOCK), 'k'));
        }
        ASSERT_EQ(differences(text, random() % 16), "") << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace vornquist::text_scan
