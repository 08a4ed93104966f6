#include "pipeline/scrape.h"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/constants.h"
#include "core/content_hash.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/url.h"
#include "extraction/extraction.h"

namespace vornquist {

namespace {

// Downloads reach the disk in pieces of this size.
constexpr std::size_t PIECE_SIZE = 8192;

// The longest file name, in bytes, that Linux file systems take.
constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// Longer tails after the last "." are not treated as an extension worth keeping when a name is cut.
constexpr std::size_t MAX_SUFFIX_BYTES = 16;

// One download, written in whole pieces of PIECE_SIZE bytes as they fill up into a temporary file
// beside its name, and renamed over the name by `close` once everything has arrived. When the
// transfer breaks off instead, the temporary file goes and an earlier file of the name stays whole.
class PieceWriter {
public:
    explicit PieceWriter(std::filesystem::path path) : file_(std::move(path)) {}

    void write(std::string_view data) {
        while (!data.empty()) {
            const std::size_t taken = std::min(PIECE_SIZE - used_, data.size());
            std::memcpy(buffer_.data() + used_, data.data(), taken);
            used_ += taken;
            data.remove_prefix(taken);
            if (used_ == PIECE_SIZE) {
                flush();
            }
        }
    }

    void close() {
        flush();
        file_.commit();
    }

private:
    void flush() {
        file_.write(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

    TemporaryFile file_;
    std::array<char, PIECE_SIZE> buffer_{};
    std::size_t used_ = 0;
};

// The address's own name for its file: the part after its last "/", cut before its first "?", with
// percent escapes and any "#" fragment kept as written.
std::string name_from_address(const std::string& url, const std::string& extension) {
    std::string name = url.substr(url.rfind('/') + 1);
    name.erase(std::min(name.find('?'), name.size()));
    // A name must stay inside downloads/ and be one the file system can hold.
    for (char& c : name) {
        if (c == '\0' || c == '/') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name = "downloaded_file" + extension;
    }
    return name;
}

// `stem` + `counter` + `suffix`, with the stem cut (at a character boundary) so that the whole fits
// the file system's limit.
std::string fitted_name(std::string_view stem, std::string_view counter, std::string_view suffix) {
    const std::size_t budget = MAX_FILE_NAME_BYTES - counter.size() - suffix.size();
    if (stem.size() > budget) {
        std::size_t end = budget;
        while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) {
            --end;
        }
        stem = stem.substr(0, end);
    }
    std::string name(stem);
    name += counter;
    name += suffix;
    return name;
}

// The name the document at `url` is stored under: the address's own name when no download of another
// address in this run holds it, otherwise "{stem} (2){suffix}", "{stem} (3){suffix}" and so on. The
// same address always comes back to the name it had, so fetching it again replaces its file.
std::string claim_file_name(const std::string& url, const std::string& wanted, Fetcher& fetcher) {
    std::string_view stem = wanted;
    std::string_view suffix;
    const std::size_t dot = wanted.rfind('.');
    if (dot != std::string::npos && dot > 0 && wanted.size() - dot <= MAX_SUFFIX_BYTES) {
        stem = std::string_view(wanted).substr(0, dot);
        suffix = std::string_view(wanted).substr(dot);
    }
    for (int number = 1;; ++number) {
        const std::string counter = number == 1 ? std::string() : " (" + std::to_string(number) + ")";
        std::string name = fitted_name(stem, counter, suffix);
        if (fetcher.claim_download_name(name, url)) {
            return name;
        }
    }
}

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

ScrapeResult download(const std::string& url, const Validators& earlier, Fetcher& fetcher, const LogSink& log,
                      const std::filesystem::path& folder) {
    if (log) {
        log("Downloading document/media file: " + url);
    }
    const std::string extension = address_extension(url);
    std::string file_name;
    std::optional<PieceWriter> file;
    // The file is made once the server has answered with content, so a refused download leaves nothing.
    const auto open = [&] {
        file_name = claim_file_name(url, name_from_address(url, extension), fetcher);
        const std::filesystem::path downloads = folder / "downloads";
        create_folder(downloads, "downloads folder");
        file.emplace(downloads / file_name);
    };
    HttpHeaders headers = {{"User-Agent", std::string(USER_AGENT)}};
    const HttpHeaders conditional = earlier.headers();
    headers.insert(headers.end(), conditional.begin(), conditional.end());
    ContentHash bytes;
    const HttpResponse response = fetcher.session().get_streamed(
        url, headers, fetcher.download_limits,
        [](long status) { return !is_error_status(status) && status != 304; },
        [&](std::string_view piece) {
            if (!file) {
                open();
            }
            file->write(piece);
            bytes.add(piece);
        });
    if (is_error_status(response.status)) {
        throw HttpStatusError(response.status, status_description(response.status));
    }
    if (response.status == 304) {
        // Sent no validators, the request named no earlier file that the answer could call current.
        // Nothing is written: an empty file in place of an earlier one would pass for the document.
        if (conditional.empty()) {
            throw not_modified_without_validators();
        }
        // The file of the earlier run is the file still; this run keeps its name for it.
        ScrapeResult unchanged;
        unchanged.validators = earlier;
        unchanged.not_modified = true;
        return unchanged;
    }
    if (!file) {
        open();  // an empty body is still a file
    }
    file->close();
    std::string note = "[";
    note += upper_ascii(extension);
    note += " File] Successfully downloaded to downloads/";
    note += file_name;
    return {Page{url, file_name, std::move(note), {}, std::string(DIRECT_DOWNLOAD)},
            {response.etag, response.last_modified},
            bytes.hex()};
}

}  // namespace

Page scrape(const std::string& url, Fetcher& fetcher, const LogSink& log, const std::filesystem::path& folder,
            TextScope scope) {
    return scrape_if_changed(url, {}, fetcher, log, folder, scope).page;
}

ScrapeResult scrape_if_changed(const std::string& url, const Validators& earlier, Fetcher& fetcher,
                               const LogSink& log, const std::filesystem::path& folder, TextScope scope) {
    if (is_media_address(url)) {
        return download(url, earlier, fetcher, log, folder);
    }
    RetrievalResult result = fetcher.get(url, earlier);
    ScrapeResult scraped;
    scraped.validators = {std::move(result.etag), std::move(result.last_modified)};
    if (result.not_modified) {
        if (scraped.validators.empty()) {
            scraped.validators = earlier;
        }
        scraped.page.url = std::move(result.final_url);
        scraped.not_modified = true;
        return scraped;
    }
    PageContent content = extract_page(result.markup, result.final_url, scope);
    if (log) {
        log("Scraped with " + result.label + ": " + result.final_url);
    }
    scraped.page = Page{std::move(result.final_url), std::move(content.title), std::move(content.text),
                        std::move(content.images), std::move(result.label)};
    scraped.content_hash = page_hash(scraped.page);
    return scraped;
}

std::string page_hash(const Page& page) {
    ContentHash hash;
    hash.add_field(page.title);
    hash.add_field(page.text);
    for (const ImageCandidate& image : page.images) {
        hash.add_field(image.url);
        hash.add_field(image.alt);
        hash.add_field(image.page_url);
    }
    return hash.hex();
}

}  // namespace vornquist
