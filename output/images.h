#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vornquist {

// A picture is kept when its body has at least this many bytes and, when its size could be read, both
// sides have at least MIN_IMAGE_SIDE pixels.
inline constexpr std::size_t MIN_IMAGE_BYTES = 8000;
inline constexpr std::uint32_t MIN_IMAGE_SIDE = 200;

// Width and height in pixels read from the first bytes of a PNG, GIF or JPEG (frame markers C0 to C3);
// (0, 0) when the kind is not one of these or the size cannot be read.
std::pair<std::uint32_t, std::uint32_t> image_dimensions(std::string_view content);

// A file-name stem made from a page title: lower-cased, every run of characters other than a-z and 0-9
// turned into one "-", trimmed of "-", cut to 80 characters; "image" when nothing is left.
std::string safe_name(std::string_view value);

// The extension of a saved image, with its dot: the requested address's own when it is .jpg, .jpeg,
// .png, .webp or .gif, otherwise the one of the reply's content type, and ".jpg" when that is unknown.
// Throws what split_url throws.
std::string extension_for(std::string_view reply_content_type, std::string_view source_url);

}  // namespace vornquist
