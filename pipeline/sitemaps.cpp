/*
 * Gathers page addresses from a site's sitemaps and hands them one at a time to the caller's
 * `take`. The starting files come from robots.txt, or from the usual place when it names none, and
 * one walk goes through them depth first. The bytes of each file stream through optional unpacking
 * into an XML reader, whose entries are either passed on or kept as further files to read. The
 * walk's limits, the addresses it has asked for and its end flag hold across all starting files.
 */
#include "pipeline/sitemaps.h"

#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "core/unicode.h"
#include "core/url.h"
#include "extraction/sitemap_xml.h"
#include "fetch/gzip_stream.h"
#include "net/body_sink.h"

namespace vornquist {

namespace {

// Thrown by the receiver once a file has given all that is read of it.
struct EnoughRead {};

// The scheme is compared in lower case, so "HTTPS" passes. An address that cannot be split counts
// as no web address instead of throwing.
bool is_web_address(const std::string& url) {
    try {
        const UrlParts parts = split_url(url);
        const std::string scheme = parts.scheme ? unicode::lower(*parts.scheme) : std::string();
        return (scheme == "http" || scheme == "https") && parts.authority && !parts.authority->empty();
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Holds references only, so everything given to the constructor must outlive the walk.
class SitemapWalk {
public:
    SitemapWalk(Fetcher& fetcher, const LogSink& log, const StopSignal& stop,
                const std::function<bool(const std::string&)>& take)
        : fetcher_(fetcher), log_(log), stop_(stop), take_(take) {}

    void read(const std::string& url, int depth);

private:
    Fetcher& fetcher_;
    const LogSink& log_;
    const StopSignal& stop_;
    const std::function<bool(const std::string&)>& take_;
    std::size_t files_ = 0;
    bool done_ = false;
    std::unordered_set<std::string> asked_;
};

// The stop signal is looked at here, between files, not while one is arriving.
void SitemapWalk::read(const std::string& url, int depth) {
    if (done_ || stop_.is_set() || !asked_.insert(url).second) {
        return;  // an index that names itself, or a file named twice, is read once
    }
    if (!is_web_address(url)) {
        log_("Sitemap could not be read: " + url + " (not an http or https address)");
        return;
    }
    if (files_ == MAX_SITEMAP_FILES) {
        log_("Sitemaps: " + std::to_string(MAX_SITEMAP_FILES) +
             " files read, the most a run reads; the others are passed over.");
        done_ = true;
        return;
    }
    // Counted before the request, so a file that fails uses up one of the allowed files too.
    ++files_;

    std::vector<std::string> listed_files;
    std::size_t entries = 0;
    std::string problem;
    // The first reason stays: when a file is cut for its size, a later complaint about incomplete
    // XML does not replace it.
    const auto note = [&problem](const std::string& why) {
        if (problem.empty()) {
            problem = why;
        }
    };
    SitemapReader reader([&](SitemapKind kind, std::string address) {
        // Exactly the maximum number of entries passes without a note; the next one ends the file.
        if (entries == MAX_SITEMAP_ENTRIES) {
            note("it lists more than " + std::to_string(MAX_SITEMAP_ENTRIES) + " addresses");
            return false;
        }
        ++entries;
        if (kind == SitemapKind::index) {
            listed_files.push_back(std::move(address));
            return true;
        }
        // A refusal by `take` ends the whole walk, not just this file, and is not noted as a
        // problem.
        if (!take_(address)) {
            done_ = true;
            return false;
        }
        return true;
    });

    std::uint64_t xml_bytes = 0;
    const auto parse = [&](std::string_view piece) {
        // `xml_bytes` never exceeds the limit, so the subtraction cannot wrap. With 10 bytes left,
        // a piece of 25 is cut to 10, which are still parsed before the reading ends.
        const bool too_large = piece.size() > MAX_SITEMAP_BYTES - xml_bytes;
        if (too_large) {
            piece = piece.substr(0, MAX_SITEMAP_BYTES - xml_bytes);
            note("it is larger than " + size_text(MAX_SITEMAP_BYTES) + " uncompressed");
        }
        xml_bytes += piece.size();
        if (!reader.feed(piece) || too_large) {
            throw EnoughRead();
        }
    };
    // Whether the file is gzipped shows in its first two bytes, which may come in two pieces.
    enum class Packing { undecided, plain, gzipped };
    Packing packing = Packing::undecided;
    std::string head;
    std::optional<GzipStream> gunzip;
    const auto receive = [&](std::string_view piece) {
        if (packing == Packing::undecided) {
            head.append(piece);
            if (head.size() < 2) {
                return;
            }
            packing = GzipStream::looks_compressed(head) ? Packing::gzipped : Packing::plain;
            if (packing == Packing::gzipped) {
                // Unpacked data goes through `parse`, so the size limit counts what comes out and
                // a small packed file cannot grow past it.
                gunzip.emplace(parse);
            }
            // `head` includes a first byte held back from an earlier piece, so nothing is lost.
            piece = head;
        }
        if (gunzip) {
            gunzip->take(piece);
        } else {
            parse(piece);
        }
    };

    try {
        const HttpResponse response = fetcher_.site_file(url, fetcher_.page_limits, receive);
        if (response.status < 200 || response.status > 299) {
            note("HTTP " + status_description(response.status));
        } else {
            if (packing == Packing::undecided && !head.empty()) {
                parse(head);  // a file of one byte
            }
            if (gunzip) {
                gunzip->finish();
            }
            reader.finish();
        }
    } catch (const EnoughRead&) {
        // What was read so far counts.
    } catch (const std::exception& failure) {
        note(failure.what());
    }
    note(reader.problem());
    if (!problem.empty()) {
        // Entries taken before the trouble stay taken, hence the two wordings.
        log_((entries == 0 ? "Sitemap could not be read: " : "Sitemap read in part: ") + url + " (" +
             problem + ")");
    }

    // Starting files have depth 1. A file at the greatest depth still gives its page addresses;
    // only the files it lists are dropped.
    if (!listed_files.empty() && depth == MAX_SITEMAP_DEPTH) {
        log_("Sitemap index nested more than " + std::to_string(MAX_SITEMAP_DEPTH) +
             " deep: the sitemaps that " + url + " lists are not read.");
        return;
    }
    // Listed files are read only after this file's transfer has ended, so transfers do not nest.
    // Once the walk is done, the remaining calls return at once.
    for (const std::string& listed : listed_files) {
        read(listed, depth + 1);
    }
}

}  // namespace

void read_sitemaps(const std::string& home, Fetcher& fetcher, RobotsFiles& robots, const LogSink& log,
                   const StopSignal& stop, const std::function<bool(const std::string& address)>& take) {
    // Also ensures that `split_url` below gets an address it has already split without throwing.
    if (!is_web_address(home)) {
        return;
    }
    std::vector<std::string> first = robots.sitemaps(home);
    if (first.empty()) {
        UrlParts parts = split_url(home);
        parts.path = "/sitemap.xml";
        parts.query.reset();
        parts.fragment.reset();
        const std::string fallback = join_url(parts);
        // robots.txt names no sitemap: the usual place is asked, if the site lets it be.
        if (!robots.allows(fallback)) {
            return;
        }
        first.push_back(fallback);
    }
    SitemapWalk walk(fetcher, log, stop, take);
    for (const std::string& url : first) {
        walk.read(url, 1);
    }
}

}  // namespace vornquist
