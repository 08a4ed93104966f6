// Addresses as pages write them: split, joined, resolved against the page, normalised by the mapper and
// made ready for the wire. The input is a base address, a line feed, and a reference.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "core/url.h"
#include "fuzz/fuzz_property.h"
#include "pipeline/mapping.h"

namespace {

using vornquist::fuzz::require;

// Splits as split_url does, with the one failure it may have.
std::optional<vornquist::UrlParts> split(std::string_view url) {
    try {
        return vornquist::split_url(url);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Whether normalising `normal` again changes it by the definition of the normal form, which is not a
// fixed point for two kinds of address. White space is trimmed first, so an address whose parameters,
// trailing slashes or empty query hid white space ("/a ;p") ends in it. And the parameters dropped are
// those of the last segment: "/shop;x/" has an empty last segment, so it normalises to "/shop;x", whose
// last segment has them.
bool changes_again_by_definition(std::string_view normal) {
    if (vornquist::unicode::trim(normal).size() != normal.size()) {
        return true;
    }
    const auto parts = split(normal);
    if (!parts || (parts->scheme && *parts->scheme != "http" && *parts->scheme != "https")) {
        return false;
    }
    const std::size_t last_slash = parts->path.rfind('/');
    return parts->path.find(';', last_slash == std::string::npos ? 0 : last_slash) != std::string::npos;
}

void check_address(std::string_view url) {
    if (const auto parts = split(url)) {
        require(vornquist::join_url(*parts) == url, "joining the parts of an address gives it back");
    }
    try {
        const std::string normal = vornquist::normalize_url(url);
        if (!changes_again_by_definition(normal)) {
            require(vornquist::normalize_url(normal) == normal, "a normalised address is normal");
        }
    } catch (const std::invalid_argument&) {
    }
    (void)vornquist::wire_address(std::string(url));
    try {
        (void)vornquist::is_media_address(url);
        const std::string extension = vornquist::address_extension(url);
        require(extension.empty() || extension.starts_with('.'), "an extension starts with its dot");
    } catch (const std::invalid_argument&) {
        require(!split(url), "only an address that does not split has no extension to tell");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_feed = input.find('\n');
    const std::string_view base = input.substr(0, line_feed);
    const std::string_view reference =
        line_feed == std::string_view::npos ? input : input.substr(line_feed + 1);
    check_address(base);
    check_address(reference);

    const auto base_parts = split(base);
    const auto reference_parts = split(reference);
    if (!base_parts || !reference_parts) {
        return 0;
    }
    const std::string resolved = vornquist::resolve_url(base, reference);
    check_address(resolved);
    // A reference that names no scheme and no authority of its own stays on the base's, as does one that
    // names the base's authority.
    const bool same_authority =
        !reference_parts->scheme &&
        (!reference_parts->authority || reference_parts->authority == base_parts->authority);
    if (base_parts->scheme && base_parts->authority && same_authority) {
        const auto resolved_parts = split(resolved);
        require(resolved_parts.has_value(), "a resolved address splits");
        require(resolved_parts->authority == base_parts->authority, "resolving keeps the base's authority");
    }
    return 0;
}
