// The first bytes of a downloaded picture, whatever a server sends: its size is read without a read
// past the body (AddressSanitizer watches a copy of exactly the body's length), and its saved name and
// extension come from the reply's content type and address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "fuzz/fuzz_property.h"
#include "output/images.h"

namespace {

using vornquist::fuzz::require;

constexpr std::string_view EXTENSIONS[] = {".jpg", ".jpeg", ".png", ".webp", ".gif"};

void check_dimensions(std::string_view body) {
    // A buffer of the body's exact length, so that a read of one byte more is caught.
    const std::unique_ptr<char[]> exact(new char[body.size()]);
    std::copy(body.begin(), body.end(), exact.get());
    const auto [width, height] = vornquist::image_dimensions(std::string_view(exact.get(), body.size()));
    const bool picture =
        body.starts_with("\x89PNG") || body.starts_with("GIF") || body.starts_with("\xFF\xD8");
    require(picture || (width == 0 && height == 0), "only a PNG, GIF or JPEG has a size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Every cut of the start of a picture is a body that a server may end early.
    constexpr std::size_t CUTS_UP_TO = 64;
    for (std::size_t cut = 0; cut <= std::min(input.size(), CUTS_UP_TO); ++cut) {
        check_dimensions(input.substr(0, cut));
    }
    check_dimensions(input);

    // The first line also serves as content type and address of the reply.
    const std::string_view line = input.substr(0, input.find('\n'));
    const std::size_t blank = line.find(' ');
    const std::string_view content_type = line.substr(0, blank);
    const std::string_view address = blank == std::string_view::npos ? line : line.substr(blank + 1);
    std::string extension;
    try {
        extension = vornquist::extension_for(content_type, address);
    } catch (const std::invalid_argument&) {
        // An address with a broken IPv6 literal, which the image stage never requests.
        return 0;
    }
    bool known = false;
    for (const std::string_view candidate : EXTENSIONS) {
        known = known || extension == candidate;
    }
    require(known, "a saved image has one of the picture extensions");

    const std::string name = vornquist::safe_name(line);
    require(!name.empty() && name.size() <= 80, "a file-name stem is 1 to 80 characters");
    require(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos,
            "a file-name stem holds a-z, 0-9 and - only");
    require(name.front() != '-', "a file-name stem does not start with -");
    return 0;
}
