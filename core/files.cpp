#include "core/files.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/run.h"

namespace vornquist {

namespace {

[[noreturn]] void fail(const std::filesystem::path& target, int error) {
    throw std::runtime_error("Could not write " + target.string() + ": " +
                             std::generic_category().message(error));
}

// A name beside the target that no other writer uses: ".kb.json.tmp-" and six random characters.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
    static constexpr std::string_view LETTERS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
    std::string name = ".";
    name += target.filename().string();
    name += ".tmp-";
    for (int i = 0; i < 6; ++i) {
        name += LETTERS[pick(engine)];
    }
    return target.parent_path() / name;
}

// The open temporary file: closed, and removed unless it was renamed into place, on every path out.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) : target_(target) {
        // O_EXCL makes the name ours alone; the mode leaves the umask to decide the permissions, just as
        // for a file created in place.
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = temporary_name(target);
            descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor_ >= 0 || errno != EEXIST) {
                break;
            }
        }
        if (descriptor_ < 0) {
            fail(target_, errno);
        }
    }

    ~TemporaryFile() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write_all(std::string_view contents) {
        const char* data = contents.data();
        std::size_t left = contents.size();
        while (left > 0) {
            const ssize_t written = ::write(descriptor_, data, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(target_, errno);
            }
            if (written == 0) {
                // A regular file that takes no bytes has no room left.
                fail(target_, ENOSPC);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    // Flushes the bytes to the disk before the rename (unless told not to), so that the name never points
    // at a file whose contents were lost in a crash.
    void finish(Flush flush) {
        if (flush == Flush::to_disk && ::fsync(descriptor_) != 0) {
            fail(target_, errno);
        }
        const int descriptor = descriptor_;
        descriptor_ = -1;
        // Some file systems report a failed write only when the file is closed.
        if (::close(descriptor) != 0) {
            fail(target_, errno);
        }
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            fail(target_, errno);
        }
        renamed_ = true;
    }

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int descriptor_ = -1;
    bool renamed_ = false;
};

}  // namespace

void create_folder(const std::filesystem::path& folder, std::string_view what) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::string message = "Could not create the ";
        message += what;
        message += " " + folder_text(folder) + ": " + error.message();
        throw std::runtime_error(message);
    }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view contents, Flush flush) {
    TemporaryFile file(target);
    file.write_all(contents);
    file.finish(flush);
}

}  // namespace vornquist
