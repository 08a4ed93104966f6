/*
 * Reads the pixel size of a picture straight from its header bytes and builds the name and
 * extension it can be saved under. image_dimensions recognises the kind by its leading bytes, then
 * reads width and height at fixed offsets for PNG and GIF, or walks the segments for JPEG.
 * safe_name and extension_for work on text alone and fall back to fixed values. The functions
 * share only constants and can be called in any order.
 */
#include "output/images.h"

#include <algorithm>
#include <array>

#include "core/unicode.h"
#include "core/url.h"

namespace vornquist {

namespace {

constexpr std::size_t MAX_STEM_LENGTH = 80;
constexpr std::string_view FALLBACK_STEM = "image";
constexpr std::string_view FALLBACK_EXTENSION = ".jpg";
constexpr std::array<std::string_view, 5> IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png", ".webp", ".gif"};

struct ContentTypeExtension {
    std::string_view content_type;
    std::string_view extension;
};
constexpr std::array<ContentTypeExtension, 4> CONTENT_TYPE_EXTENSIONS = {{
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/webp", ".webp"},
    {"image/gif", ".gif"},
}};

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// The bytes go through unsigned char because a plain char may be signed, and a byte from 0x80 up
// would then spread its sign over the higher bits. The bytes 01 2C give 300. The caller must make
// sure that at + 1 is inside the view.
std::uint32_t big_endian_16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    return big_endian_16(bytes, at) << 16 | big_endian_16(bytes, at + 2);
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<unsigned char>(bytes[at]);
}

// Walks the segments from just after the two opening bytes until a frame header turns up. There
// the height comes before the width, at offsets 5 and 7 from the 0xFF byte, so the pair is read in
// reverse.
std::pair<std::uint32_t, std::uint32_t> jpeg_dimensions(std::string_view content) {
    std::size_t position = 2;
    // A frame header is read up to position + 8, so this bound keeps every read of the loop inside
    // the content.
    while (position + 9 < content.size()) {
        if (static_cast<unsigned char>(content[position]) != 0xFF) {
            ++position;
            continue;
        }
        const auto marker = static_cast<unsigned char>(content[position + 1]);
        if (marker >= 0xC0 && marker <= 0xC3) {
            return {big_endian_16(content, position + 7), big_endian_16(content, position + 5)};
        }
        // A segment's length counts its own two bytes but not the two of the marker, hence the 2:
        // a length of 16 moves on by 18.
        position += big_endian_16(content, position + 2) + 2;
    }
    return {0, 0};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> image_dimensions(std::string_view content) {
    if (content.starts_with(PNG_SIGNATURE)) {
        // Width and height take bytes 16 to 23, so a shorter body has no readable size.
        if (content.size() < 24) {
            return {0, 0};
        }
        return {big_endian_32(content, 16), big_endian_32(content, 20)};
    }
    if (content.starts_with("GIF")) {
        if (content.size() < 10) {
            return {0, 0};
        }
        return {little_endian_16(content, 6), little_endian_16(content, 8)};
    }
    if (content.starts_with("\xFF\xD8")) {
        return jpeg_dimensions(content);
    }
    return {0, 0};
}

// Bytes of non-ASCII characters fail both range tests and so count as separators: "Café au lait"
// becomes "caf-au-lait".
std::string safe_name(std::string_view value) {
    const std::string lowered = unicode::lower(value);
    std::string stem;
    bool pending_hyphen = false;
    for (const char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // A run of other characters becomes one "-", except at either end.
            if (pending_hyphen && !stem.empty()) {
                stem += '-';
            }
            pending_hyphen = false;
            stem += c;
            if (stem.size() >= MAX_STEM_LENGTH) {
                break;
            }
        } else {
            pending_hyphen = true;
        }
    }
    // At 79 characters, a pending hyphen and the character after it bring the stem to 81, so it
    // has to be cut here.
    if (stem.size() > MAX_STEM_LENGTH) {
        stem.resize(MAX_STEM_LENGTH);
    }
    return stem.empty() ? std::string(FALLBACK_STEM) : stem;
}

std::string extension_for(std::string_view reply_content_type, std::string_view source_url) {
    std::string extension = address_extension(source_url);
    if (std::find(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(), extension) != IMAGE_EXTENSIONS.end()) {
        return extension;
    }
    // Parameters after a semicolon are dropped, so "Image/PNG; q=1" is compared as "image/png".
    // Without a semicolon, find gives npos and substr keeps the whole value.
    std::string content_type(reply_content_type.substr(0, reply_content_type.find(';')));
    // ASCII lower-casing is enough: no other character lower-cases into one of the types below.
    std::transform(content_type.begin(), content_type.end(), content_type.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [type, type_extension] : CONTENT_TYPE_EXTENSIONS) {
        if (content_type == type) {
            return std::string(type_extension);
        }
    }
    return std::string(FALLBACK_EXTENSION);
}

}  // namespace vornquist
