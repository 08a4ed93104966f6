#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vornquist {

// A fingerprint of content, for telling later whether a page or a file has changed: 64-bit FNV-1a over
// the bytes fed in, pieces as they come, written as 16 lower-case hexadecimal digits. Not a secure hash;
// a site has nothing to gain from a collision but a page kept as it was.
class ContentHash {
public:
    void add(std::string_view bytes) {
        for (const char byte : bytes) {
            state_ ^= static_cast<unsigned char>(byte);
            state_ *= PRIME;
        }
    }
    // Adds `text` so that its end is marked: "ab" then "c" differs from "a" then "bc".
    void add_field(std::string_view text) {
        add(std::to_string(text.size()));
        add(":");
        add(text);
    }
    std::string hex() const {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text(16, '0');
        for (int i = 15; i >= 0; --i) {
            text[static_cast<std::size_t>(i)] = DIGITS[(state_ >> (4 * (15 - i))) & 0xF];
        }
        return text;
    }

private:
    static constexpr std::uint64_t PRIME = 0x100000001B3ull;
    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace vornquist
