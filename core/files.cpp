#include "core/files.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/run.h"

namespace vornquist {

namespace {

[[noreturn]] void fail(const std::filesystem::path& target, int error) {
    throw std::runtime_error("Could not write " + target.string() + ": " +
                             std::generic_category().message(error));
}

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr std::string_view LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t RANDOM_LETTERS = 6;

// The longest file name, in bytes, that Linux file systems take.
constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// A name beside the target that no other writer uses: ".kb.json.tmp-" and six random characters. A
// long target name is cut (at a character boundary) so that the whole still fits the file system.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
    std::string base = target.filename().string();
    const std::size_t budget = MAX_FILE_NAME_BYTES - 1 - TEMPORARY_MARK.size() - RANDOM_LETTERS;
    if (base.size() > budget) {
        std::size_t end = budget;
        while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) {
            --end;
        }
        base.erase(end);
    }
    std::string name = ".";
    name += base;
    name += TEMPORARY_MARK;
    for (std::size_t i = 0; i < RANDOM_LETTERS; ++i) {
        name += LETTERS[pick(engine)];
    }
    return target.parent_path() / name;
}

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

TemporaryFile::TemporaryFile(std::filesystem::path target) : target_(std::move(target)) {
    // O_EXCL makes the name ours alone and never follows a link; the mode leaves the umask to decide
    // the permissions, just as for a file created in place.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = temporary_name(target_);
        descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (descriptor_ < 0) {
        fail(target_, errno);
    }
}

TemporaryFile::~TemporaryFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (!renamed_) {
        ::unlink(path_.c_str());
    }
}

void TemporaryFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(descriptor_, data.data(), data.size());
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
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Flushes the bytes to the disk before the rename (unless told not to), so that the name never points
// at a file whose contents were lost in a crash.
void TemporaryFile::commit(Flush flush) {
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

bool is_temporary_name(std::string_view file_name) {
    const std::size_t suffix = TEMPORARY_MARK.size() + RANDOM_LETTERS;
    if (file_name.size() < 2 + suffix || file_name.front() != '.') {
        return false;
    }
    const std::string_view tail = file_name.substr(file_name.size() - suffix);
    return tail.starts_with(TEMPORARY_MARK) &&
           tail.substr(TEMPORARY_MARK.size()).find_first_not_of(LETTERS) == std::string_view::npos;
}

void remove_temporary_files(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        // Only regular files: a link or a folder of that form is nothing this program made.
        std::error_code ignored;
        if (entry->symlink_status(ignored).type() == fs::file_type::regular &&
            is_temporary_name(entry->path().filename().string())) {
            fs::remove(entry->path(), ignored);
        }
    }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view contents, Flush flush) {
    TemporaryFile file(target);
    file.write(contents);
    file.commit(flush);
}

std::string read_file_bounded(const std::filesystem::path& file, std::uint64_t max_bytes) {
    const auto cannot_read = [](int error) {
        return std::runtime_error("cannot be read: " + std::generic_category().message(error));
    };
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            throw std::runtime_error("is missing");
        }
        throw cannot_read(errno);
    }
    struct Closer {
        int descriptor;
        ~Closer() { close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        throw cannot_read(errno);
    }
    const auto too_large = [max_bytes] {
        return std::runtime_error("is larger than " + std::to_string(max_bytes >> 20) + " MiB");
    };
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
        throw too_large();
    }
    // Sized once from the file; a file that grows meanwhile is still read only up to the bound.
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (text.size() > max_bytes) {
                throw too_large();
            }
            text.resize(std::max<std::size_t>(text.size() * 2, 65536));
        }
        const ssize_t got = read(descriptor, text.data() + used, text.size() - used);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw cannot_read(errno);
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > max_bytes) {
        throw too_large();
    }
    text.resize(used);
    return text;
}

}  // namespace vornquist
