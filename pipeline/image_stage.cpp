#include "pipeline/image_stage.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/constants.h"
#include "core/files.h"
#include "output/images.h"
#include "fetch/http_session.h"

namespace vornquist {

namespace {

namespace fs = std::filesystem;

// 25 s to connect and for each wait for data. A site that drips an image a few bytes at a time is cut
// off after two minutes, as a page would be, so the image stage always moves on.
const TransferLimits IMAGE_LIMITS{.connect = std::chrono::seconds(25),
                                  .idle = std::chrono::seconds(25),
                                  .total = std::chrono::seconds(120)};

// Collects one image body in memory, refusing to grow past the bound: the buffer is grown by hand so that
// its capacity never exceeds the bound either (doubling could reserve nearly twice the bound).
class BoundedBody {
public:
    explicit BoundedBody(std::size_t bound) : bound_(bound) {}

    void append(std::string_view piece) {
        if (piece.size() > bound_ - bytes_.size()) {
            throw std::length_error("The image is larger than the bound on one image");
        }
        const std::size_t needed = bytes_.size() + piece.size();
        if (needed > bytes_.capacity()) {
            bytes_.reserve(std::min(bound_, std::max(needed, 2 * bytes_.capacity())));
        }
        bytes_.append(piece);
    }

    const std::string& bytes() const { return bytes_; }

private:
    std::size_t bound_;
    std::string bytes_;
};

// "{stem}-{number}{extension}" with at least three digits, or, when an earlier image of this stage holds
// that name, the first of "{stem}-{number}-2{extension}", "-3", ... that none holds. A file left by an
// earlier run is not looked at: that one is replaced.
std::string unique_file_name(const std::string& stem, std::size_t number, const std::string& extension,
                             const std::unordered_set<std::string>& used) {
    std::string digits = std::to_string(number);
    if (digits.size() < 3) {
        digits.insert(0, 3 - digits.size(), '0');
    }
    const std::string base = stem + "-" + digits;
    std::string name = base + extension;
    for (int copy = 2; used.contains(name); ++copy) {
        name = base + "-" + std::to_string(copy) + extension;
    }
    return name;
}

bool large_enough(std::string_view body) {
    if (body.size() < MIN_IMAGE_BYTES) {
        return false;
    }
    const auto [width, height] = image_dimensions(body);
    return width == 0 || (width >= MIN_IMAGE_SIDE && height >= MIN_IMAGE_SIDE);
}

// The state of one image stage: what was tried, which names were used and what was saved.
class Harvest {
public:
    Harvest(const fs::path& folder, Fetcher& fetcher, const LogSink& log, std::size_t max_body_bytes)
        : folder_(folder), fetcher_(fetcher), log_(log), max_body_bytes_(max_body_bytes) {}

    // Every candidate takes a number, those skipped included. A Stop leaves the page at once.
    void page(const Json& entry, const StopSignal& stop_signal) {
        const auto images = entry.find("images");
        if (images == entry.end() || !images->is_array()) {
            return;
        }
        std::size_t number = 0;
        for (const Json& candidate : *images) {
            ++number;
            if (stop_signal.is_set()) {
                return;
            }
            if (!candidate.is_object()) {
                continue;
            }
            const auto url = candidate.find("url");
            if (url == candidate.end() || !url->is_string()) {
                continue;
            }
            // Tried once per run, whatever comes of it.
            if (!tried_.insert(url->get<std::string>()).second) {
                continue;
            }
            try {
                save(entry, candidate, url->get_ref<const std::string&>(), number);
            } catch (const std::exception&) {
                // One image never stops the stage: no connection, a time limit, an error status, an
                // oversized body, a file that cannot be written or a missing field all skip it quietly.
            }
        }
    }

    Json image_map() && {
        Json map = Json::object();
        map["images"] = std::move(saved_);
        return map;
    }

private:
    void save(const Json& entry, const Json& candidate, const std::string& url, std::size_t number) {
        const std::string& title = entry.at("title").get_ref<const std::string&>();
        const std::string& page_url = entry.at("url").get_ref<const std::string&>();
        const std::string& alt = candidate.at("alt").get_ref<const std::string&>();
        const std::string& referer = candidate.at("page_url").get_ref<const std::string&>();

        BoundedBody body(max_body_bytes_);
        const HttpHeaders headers = {{"User-Agent", std::string(USER_AGENT)}, {"Referer", referer}};
        const HttpResponse response = fetcher_.session().get_streamed(
            url, headers, IMAGE_LIMITS, [](long status) { return status < 400; },
            [&body](std::string_view piece) { body.append(piece); });
        if (response.status >= 400 || !large_enough(body.bytes())) {
            return;
        }

        const std::string name =
            unique_file_name(safe_name(title), number, extension_for(response.content_type, url), names_);
        // Replaced whole, so a failed write leaves no half picture; not flushed one by one, which would
        // cost ten times the transfer of a picture.
        write_file_atomically(folder_ / name, body.bytes(), Flush::none);
        names_.insert(name);

        Json row = Json::object();
        row["source_url"] = url;
        row["file"] = "images/" + name;
        row["page_url"] = page_url;
        row["alt"] = alt;
        saved_.push_back(std::move(row));
        if (log_) {
            log_("Downloaded image: " + name);
        }
    }

    const fs::path& folder_;
    Fetcher& fetcher_;
    const LogSink& log_;
    std::size_t max_body_bytes_;
    std::unordered_set<std::string> tried_;
    std::unordered_set<std::string> names_;
    Json saved_ = Json::array();
};

}  // namespace

Json download_images(const Json& data, const fs::path& folder, Fetcher& fetcher, const LogSink& log,
                     const StopSignal& stop_signal, std::size_t max_body_bytes,
                     const ProgressSink& progress) {
    create_folder(folder, "images folder");
    Harvest harvest(folder, fetcher, log, max_body_bytes);
    const auto pages = data.find("pages");
    if (pages != data.end() && pages->is_array()) {
        std::size_t position = 0;
        for (const Json& entry : *pages) {
            // Also where a Stop seen inside the previous page ends the stage.
            if (stop_signal.is_set()) {
                break;
            }
            if (progress) {
                progress({Stage::images, ++position, pages->size()});
            }
            if (entry.is_object()) {
                harvest.page(entry, stop_signal);
            }
        }
    }
    return std::move(harvest).image_map();
}

}  // namespace vornquist
