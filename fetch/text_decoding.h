#pragma once

#include <string>
#include <string_view>

namespace vornquist {

// Decodes a response body to UTF-8: the charset of the Content-Type header first, then the document's
// own meta charset, then UTF-8 when the bytes are valid UTF-8, and windows-1252 otherwise. The result
// is always valid UTF-8.
std::string decode_body(std::string_view body, std::string_view content_type);

}  // namespace vornquist
