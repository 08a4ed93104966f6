/*
 * Checks gzip inflation on whole, damaged and oversized input. Compressed bytes go into take() in
 * pieces, the output comes back through the callback given at construction, and finish() marks the
 * end of the input. The helper runs that sequence, so an exception from either call reaches the
 * test.
 */
#include "fetch/gzip_stream.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/hostile_server.h"

namespace vornquist {
namespace {

using testing::gzipped;

// What the stream gives back for `compressed`, fed in pieces of `piece_size` bytes.
std::string inflated(const std::string& compressed, std::size_t piece_size) {
    std::string out;
    GzipStream stream([&out](std::string_view piece) { out.append(piece); });
    // A piece size of zero would never advance; substr shortens the last piece.
    for (std::size_t at = 0; at < compressed.size(); at += piece_size) {
        stream.take(std::string_view(compressed).substr(at, piece_size));
    }
    stream.finish();
    return out;
}

TEST(GzipStream, UndoesMembersInAnyPiecesAndPassesOverPadding) {
    const std::string first = "<urlset><url><loc>https://e.test/1</loc></url>";
    const std::string second(300'000, 'x');  // more than one output piece
    const std::string two_members = gzipped(first) + gzipped(second) + std::string(16, '\0');
    // One-byte pieces split every header and trailer; the full size delivers both members and the
    // padding in one call.
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{1000}, two_members.size()}) {
        SCOPED_TRACE(piece_size);
        EXPECT_EQ(inflated(two_members, piece_size), first + second);
    }
    EXPECT_TRUE(GzipStream::looks_compressed(two_members));
    EXPECT_FALSE(GzipStream::looks_compressed("<?xml"));
}

TEST(GzipStream, BrokenStreamsFail) {
    const std::string whole = gzipped("<urlset></urlset>");
    std::string corrupt = whole;
    // The fixed gzip header takes ten bytes, so offsets 12 and 13 lie beyond it; XOR with a
    // nonzero mask always changes a byte.
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x5A);
    corrupt[13] = static_cast<char>(corrupt[13] ^ 0xA5);
    EXPECT_THROW(inflated(corrupt, corrupt.size()), std::runtime_error);
    // The two magic bytes are right, but a space stands where the compression method belongs.
    EXPECT_THROW(inflated("\x1f\x8b not gzip at all", 64), std::runtime_error);
    // Cut short: the stream ends inside its member.
    EXPECT_THROW(inflated(whole.substr(0, whole.size() - 6), 64), std::runtime_error);
}

TEST(GzipStream, TheReceiverCutsABombOffWhileItStreams) {
    std::size_t received = 0;
    GzipStream stream([&received](std::string_view piece) {
        received += piece.size();
        if (received > 1'000'000) {
            throw std::length_error("enough");
        }
    });
    // 256 MiB when undone; the receiver stops it after the first megabyte.
    EXPECT_THROW(stream.take(testing::gzip_bomb()), std::length_error);
    // The piece that crosses the limit is counted before the throw, so this bound also requires
    // output pieces of less than about 100,000 bytes.
    EXPECT_LT(received, 1'100'000u);
}

}  // namespace
}  // namespace vornquist
