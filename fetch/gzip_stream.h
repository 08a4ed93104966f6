#pragma once

#include <functional>
#include <string_view>

#include <zlib.h>

namespace vornquist {

// Undoes gzip as the compressed bytes arrive, handing the bytes it recovers on in pieces, so that a
// file of any size is never held whole. Members that follow one another are read one after another,
// as gunzip reads them. Whatever the receiver throws (a bound on the size, say) ends the inflation
// there, which is how a bomb is cut off while it streams.
class GzipStream {
public:
    explicit GzipStream(std::function<void(std::string_view piece)> receive);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Throws std::runtime_error ("is not valid gzip (invalid block type)") for bytes that are not gzip.
    void take(std::string_view compressed);
    // Throws std::runtime_error when the stream ended inside a member.
    void finish() const;

    // Whether `start` begins as gzip does.
    static bool looks_compressed(std::string_view start);

private:
    z_stream stream_{};
    std::function<void(std::string_view)> receive_;
    bool inside_member_ = false;
    bool between_members_ = false;
    bool ignoring_rest_ = false;
};

}  // namespace vornquist
