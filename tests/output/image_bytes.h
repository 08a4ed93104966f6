#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vornquist::testing {

namespace detail {

inline std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

inline std::uint32_t adler32(std::string_view bytes) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char byte : bytes) {
        a = (a + static_cast<unsigned char>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

inline void put_big_endian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

inline std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    put_big_endian(out, static_cast<std::uint32_t>(data.size()));
    std::string typed(type);
    typed += data;
    out += typed;
    put_big_endian(out, crc32(typed));
    return out;
}

// A zlib stream of stored (uncompressed) deflate blocks.
inline std::string stored_zlib(const std::string_view whole) {
    std::string out = "\x78\x01";
    std::string_view data = whole;
    do {
        const std::size_t size = std::min<std::size_t>(data.size(), 65535);
        out += static_cast<char>(size == data.size() ? 1 : 0);  // last block?
        out += static_cast<char>(size & 0xFF);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(~size & 0xFF);
        out += static_cast<char>((~size >> 8) & 0xFF);
        out += data.substr(0, size);
        data.remove_prefix(size);
    } while (!data.empty());
    put_big_endian(out, adler32(whole));
    return out;
}

}  // namespace detail

// A valid black-and-white PNG of `width` × `height` pixels (one bit per pixel, stored without
// compression, a checkerboard), padded with a comment chunk to exactly `size` bytes when `size` is
// larger than the bare picture. Throws when `size` is too small to reach by padding.
inline std::string png_image(std::uint32_t width, std::uint32_t height, std::size_t size = 0) {
    std::string header;
    detail::put_big_endian(header, width);
    detail::put_big_endian(header, height);
    header +=
        std::string("\x01\x00\x00\x00\x00", 5);  // bit depth 1, greyscale, deflate, no filter, no interlace

    const std::size_t row_bytes = (width + 7) / 8;
    std::string pixels;
    pixels.reserve((row_bytes + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        pixels += '\0';  // filter type: none
        pixels.append(row_bytes, (y / 8) % 2 ? '\x0F' : '\xF0');
    }
    const std::string zlib = detail::stored_zlib(pixels);

    std::string out = "\x89PNG\r\n\x1a\n";
    out += detail::chunk("IHDR", header);
    out += detail::chunk("IDAT", zlib);
    const std::string end = detail::chunk("IEND", "");
    if (size > out.size() + end.size()) {
        static constexpr std::string_view keyword{"Comment\0", 8};
        const std::size_t room = size - out.size() - end.size();
        if (room < 12 + keyword.size()) {
            throw std::invalid_argument("no room for a padding chunk");
        }
        out += detail::chunk("tEXt", std::string(keyword) + std::string(room - 12 - keyword.size(), 'x'));
    } else if (size != 0 && size != out.size() + end.size()) {
        throw std::invalid_argument("the picture alone is larger than the size asked for");
    }
    out += end;
    return out;
}

// The first 12 bytes of a WebP file: a RIFF header of the WEBP form, whose size nothing here reads.
inline const std::string WEBP_START("RIFF\x10\x00\x00\x00WEBP", 12);

}  // namespace vornquist::testing
