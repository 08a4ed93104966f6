#pragma once

#include <string>

namespace vornquist {

// Scheme, host and port of an absolute address, as curl reads them: in lower case, with the scheme's
// default port filled in, so that two spellings of one server compare equal.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// Throws std::runtime_error ("Cannot read the address: Malformed input to a URL function") for text
// that is no absolute address.
Origin origin_of(const std::string& address);

}  // namespace vornquist
