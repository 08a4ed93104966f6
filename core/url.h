#pragma once

#include <optional>
#include <string>
#include <string_view>

// Addresses as written on real pages: split into their components and resolved against a base by the
// generic rules for URIs, leniently. Nothing is percent-encoded, decoded or rejected for holding
// blanks or non-ASCII characters; the only address refused is one whose authority has an unmatched
// square bracket, which cannot be told apart from a broken IPv6 literal.
namespace vornquist {

struct UrlParts {
    std::optional<std::string> scheme;     // as written, without the ":"
    std::optional<std::string> authority;  // present (maybe empty) when the address has "//"
    std::string path;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"
};

// Splits by the component pattern of RFC 3986. Throws std::invalid_argument ("Invalid IPv6 URL")
// when the authority holds "[" without "]" or the other way round.
UrlParts split_url(std::string_view url);

// Puts the components together again; split_url followed by join_url gives the address back.
std::string join_url(const UrlParts& parts);

// Resolves `reference` against `base` (RFC 3986, section 5.2), removing "." and ".." segments of the
// merged path. Throws what split_url throws.
std::string resolve_url(std::string_view base, std::string_view reference);

// The address's extension in lower case with its dot (".pdf"), or empty text when it has none. It is
// taken from the last path segment that is neither empty nor ".", after the query, the fragment and
// the ";" parameters of the last segment are set aside. Throws what split_url throws.
std::string address_extension(std::string_view url);

// Whether the address names a document or media file (its extension is in MEDIA_EXTENSIONS). Throws what
// split_url throws.
bool is_media_address(std::string_view url);

// The address as it goes on the wire: blanks, control characters, non-ASCII bytes and the few
// characters that may never appear raw in a request line are percent-encoded after the authority, as
// browsers do, so that links written with them still load. Existing escapes are left as they are, and the
// authority is left to the HTTP client (libcurl converts international host names itself). Text without
// "://" is encoded whole.
std::string wire_address(const std::string& url);

}  // namespace vornquist
