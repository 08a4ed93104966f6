/*
 * Inflates a gzip stream that arrives in pieces cut anywhere and passes the recovered bytes to the
 * receiver as they come. The zlib state and the three flags carry over from one take to the next,
 * so one object serves one stream. When a member ends, the next byte decides between another
 * member and padding. The caller ends with finish, since take alone accepts a stream that stops
 * midway.
 */
#include "fetch/gzip_stream.h"

#include <array>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>

namespace vornquist {

namespace {

// 15 window bits, plus 16 for a gzip header and trailer rather than zlib's own.
constexpr int GZIP_WINDOW_BITS = 15 + 16;

constexpr std::size_t OUTPUT_PIECE = 64 * 1024;

}  // namespace

GzipStream::GzipStream(std::function<void(std::string_view)> receive) : receive_(std::move(receive)) {
    if (inflateInit2(&stream_, GZIP_WINDOW_BITS) != Z_OK) {
        throw std::bad_alloc();
    }
}

GzipStream::~GzipStream() {
    inflateEnd(&stream_);
}

bool GzipStream::looks_compressed(std::string_view start) {
    // The casts matter where char is signed: the byte 0x8B would read as -117 and never match.
    return start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0x1F &&
           static_cast<unsigned char>(start[1]) == 0x8B;
}

void GzipStream::take(std::string_view compressed) {
    std::array<unsigned char, OUTPUT_PIECE> output;
    while (!compressed.empty() && !ignoring_rest_) {
        if (between_members_) {
            // Another member may follow; anything else after a member is padding, which gunzip passes
            // over too.
            if (static_cast<unsigned char>(compressed.front()) != 0x1F) {
                // The flag is not cleared again, so later calls drop their bytes too.
                ignoring_rest_ = true;
                return;
            }
            between_members_ = false;
        }
        const std::size_t size = std::min<std::size_t>(compressed.size(), UINT_MAX);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream_.avail_in = static_cast<uInt>(size);
        // Set before inflate runs, so a stream cut even inside its header fails in finish, while
        // one with no bytes at all passes.
        inside_member_ = true;
        int result = Z_OK;
        // One piece may fill the buffer many times: 200 KiB of output reaches the receiver as
        // three runs of 64 KiB and one of 8 KiB.
        while (stream_.avail_in > 0 && result != Z_STREAM_END) {
            stream_.next_out = output.data();
            stream_.avail_out = static_cast<uInt>(output.size());
            result = inflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                throw std::runtime_error(std::string("is not valid gzip (") +
                                         (stream_.msg != nullptr ? stream_.msg : "corrupt data") + ")");
            }
            const std::size_t produced = output.size() - stream_.avail_out;
            if (produced > 0) {
                receive_(std::string_view(reinterpret_cast<const char*>(output.data()), produced));
            } else if (result == Z_BUF_ERROR) {
                break;  // needs more input than this piece holds
            }
        }
        if (stream_.avail_in == size && result != Z_STREAM_END) {
            throw std::runtime_error("is not valid gzip (it cannot be read on)");  // never spin in place
        }
        // What the member left of this piece is the next one's.
        compressed.remove_prefix(size - stream_.avail_in);
        if (result == Z_STREAM_END) {
            inside_member_ = false;
            between_members_ = true;
            // Keeps the window setting and the allocated memory, but makes inflate expect a fresh
            // header.
            inflateReset(&stream_);
        }
    }
}

void GzipStream::finish() const {
    if (inside_member_) {
        throw std::runtime_error("is not valid gzip (it ends in the middle)");
    }
}

}  // namespace vornquist
