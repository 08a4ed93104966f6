// The files a user hands vornquist-cli: the first byte says whether the rest is read by --urls-file or
// by --pick-file. Any contents give a command line or a UsageError that says what is wrong.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_property.h"

namespace {

using vornquist::fuzz::require;

// The contents as a file that has a name but no place on disk.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view contents)
        : descriptor_(memfd_create("command-line-file", MFD_CLOEXEC)) {
        require(descriptor_ >= 0, "a memory file can be made");
        std::size_t written = 0;
        while (written < contents.size()) {
            const ssize_t got = write(descriptor_, contents.data() + written, contents.size() - written);
            require(got > 0, "a memory file can be written");
            written += static_cast<std::size_t>(got);
        }
    }
    ~MemoryFile() { close(descriptor_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

private:
    int descriptor_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool pick_file = data[0] % 2 == 1;
    const MemoryFile file(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::vector<std::string> arguments =
        pick_file ? std::vector<std::string>{"--site", "https://example.com", "--pick-file", file.path()}
                  : std::vector<std::string>{"--urls-file", file.path()};
    try {
        const vornquist::CommandLine command_line = vornquist::parse_command_line(arguments);
        if (pick_file) {
            require(command_line.pick.kind == vornquist::PagePick::Kind::listed, "a pick file lists pages");
        }
        for (const std::string& address : command_line.form.urls) {
            require(!address.empty(), "an address of a list is not empty");
        }
    } catch (const vornquist::UsageError& failure) {
        require(*failure.what() != '\0', "a file that cannot be read says why");
    }
    return 0;
}
