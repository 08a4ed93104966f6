#include "output/images.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/output/image_bytes.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::png_image;
using testing::WEBP_START;
using testing::read_file;
using testing::ScratchFolder;

std::string fixture(const std::string& name) {
    return read_file(fs::path(IMAGE_FIXTURES) / name);
}

// A start-of-frame segment with this marker, for a picture of `width` × `height`.
std::string frame(unsigned char marker, std::uint16_t width, std::uint16_t height) {
    std::string segment = {'\xFF', static_cast<char>(marker), '\x00', '\x11', '\x08'};
    segment += static_cast<char>(height >> 8);
    segment += static_cast<char>(height & 0xFF);
    segment += static_cast<char>(width >> 8);
    segment += static_cast<char>(width & 0xFF);
    segment += std::string(8, '\x01');
    return segment;
}

const std::string JPEG_START = "\xFF\xD8";
// An application segment of 16 bytes that the scan steps over by its length.
const std::string APP0 = std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);

TEST(ImageDimensions, RealAndCraftedFiles) {
    struct Case {
        std::string name;
        std::string content;
        std::uint32_t width;
        std::uint32_t height;
    };
    std::vector<Case> cases = {
        {"PNG", png_image(640, 213), 640, 213},
        {"PNG with 32-bit sides", png_image(70000, 1).substr(0, 24), 70000, 1},
        {"GIF", fixture("anim.gif"), 260, 210},
        {"GIF87a header", std::string("GIF87a\x2C\x01\x10\x00", 10), 300, 16},
        {"baseline JPEG (C0)", fixture("baseline.jpg"), 320, 240},
        {"progressive JPEG (C2)", fixture("progressive.jpg"), 240, 320},
        {"JPEG frame C1", JPEG_START + APP0 + frame(0xC1, 1024, 768), 1024, 768},
        {"JPEG frame C3", JPEG_START + APP0 + frame(0xC3, 5, 6), 5, 6},
        {"stray bytes before a marker are stepped over", JPEG_START + "\x00\x12" + frame(0xC0, 400, 300), 400,
         300},
        {"PNG cut before its sides", png_image(640, 213).substr(0, 23), 0, 0},
        {"GIF cut before its height", "GIF89a\x2C\x01\x10", 0, 0},
        {"WebP", WEBP_START + "VP8 " + std::string(100, 'x'), 0, 0},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"500\"/>", 0, 0},
        {"empty", "", 0, 0},
        {"JPEG without a frame", JPEG_START + APP0 + std::string(40, '\x00'), 0, 0},
    };
    // Markers C5 to CF are frames of other kinds (or no frames) and are stepped over like any segment.
    for (unsigned marker = 0xC5; marker <= 0xCF; ++marker) {
        cases.push_back(
            {"JPEG frame " + std::to_string(marker), JPEG_START + APP0 + frame(marker, 640, 480), 0, 0});
    }
    // The scan stops while its position plus 9 is not below the length: a frame that starts within the
    // last 10 bytes is not read, one a byte earlier is.
    const std::string late = JPEG_START + APP0 + frame(0xC0, 640, 480).substr(0, 9);
    cases.push_back({"frame in the last 9 bytes", late, 0, 0});
    cases.push_back({"frame starting 10 bytes before the end", late + "x", 640, 480});

    for (const Case& c : cases) {
        const auto [width, height] = image_dimensions(c.content);
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
}

TEST(SafeName, Stems) {
    const std::string letters79(79, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Über uns — Products", "ber-uns-products"},
        {"", "image"},
        {"— ¿? —", "image"},
        {"Ελληνικά", "image"},
        {"  Hello,   World!  ", "hello-world"},
        {"ABC_def-123", "abc-def-123"},
        {"---x---", "x"},
        // Full Unicode lower-casing: the Kelvin sign becomes an ASCII k, the dotted capital I an i with a
        // combining dot.
        {"\u212Aelvin", "kelvin"},
        {"İstanbul", "i-stanbul"},
        {std::string(81, 'Q'), std::string(80, 'q')},
        {letters79 + " tail", letters79 + "-"},
        {letters79 + "b tail", letters79 + "b"},
    };
    for (const auto& [title, stem] : cases) {
        EXPECT_EQ(safe_name(title), stem) << title;
    }
}

TEST(ExtensionFor, AddressFirstThenContentType) {
    struct Case {
        std::string url;
        std::string content_type;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"http://h/photo.JPEG?x=1", "image/png", ".jpeg"},
        {"http://h/a.jpg", "", ".jpg"},
        {"http://h/a.webp#top", "image/png", ".webp"},
        {"http://h/a.gif;v=2", "", ".gif"},
        {"http://h/a.png/", "image/gif", ".png"},
        {"http://h/img", "image/png; charset=binary", ".png"},
        {"http://h/img", "IMAGE/WEBP", ".webp"},
        {"http://h/img", "image/gif", ".gif"},
        {"http://h/img", "image/jpeg", ".jpg"},
        {"http://h/img", "image/avif", ".jpg"},
        {"http://h/img", "image/png ;charset=binary", ".jpg"},
        {"http://h/img", "", ".jpg"},
        {"http://h/picture.svg", "image/png", ".png"},
        {"http://h/.png", "image/gif", ".gif"},
        {"http://h/png.", "image/webp", ".webp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_for(c.content_type, c.url), c.extension) << c.url << " " << c.content_type;
    }
}

}  // namespace
}  // namespace vornquist
