/*
 * Splits addresses into optional components, puts them together again and resolves references on
 * the split form. An absent component and an empty one stay distinct throughout, which decides
 * both what a reference inherits from its base and which separators are written back. The
 * extension and media checks look only at the path that split_url yields, so a host name or query
 * is never taken for a file name. Percent-encoding for the wire works on the raw string without
 * splitting it, and so does not throw for unmatched brackets.
 */
#include "core/url.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/constants.h"
#include "core/unicode.h"

namespace vornquist {

namespace {

// Removes "." and ".." segments as RFC 3986 section 5.2.4 describes, working on a copy of the input.
std::string remove_dot_segments(std::string_view input) {
    // The copy is needed because a final "/." or "/.." is rewritten in place; everything else is
    // consumed by moving `pos`. With "/a/b/../c" the output grows to "/a/b", drops back to "/a"
    // and ends as "/a/c".
    std::string in(input);
    std::string out;
    std::size_t pos = 0;
    const auto starts = [&](std::string_view prefix) { return in.compare(pos, prefix.size(), prefix) == 0; };
    const auto drop_last_output_segment = [&] {
        const std::size_t slash = out.rfind('/');
        // With no slash left the whole output goes, so surplus ".." segments stop at the root
        // instead of failing.
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (pos < in.size()) {
        if (starts("../")) {
            pos += 3;
        } else if (starts("./")) {
            pos += 2;
        } else if (starts("/./")) {
            // Two of the three characters are skipped, so the last "/" stays as the start of the
            // next segment.
            pos += 2;
        } else if (in.compare(pos, std::string::npos, "/.") == 0) {
            // Comparing up to npos matches only when "/." is all that remains. Its "/" is left for
            // the next round, so "/a/." becomes "/a/" and keeps its trailing slash.
            in.replace(pos, 2, "/");
        } else if (starts("/../")) {
            pos += 3;
            drop_last_output_segment();
        } else if (in.compare(pos, std::string::npos, "/..") == 0) {
            in.replace(pos, 3, "/");
            drop_last_output_segment();
        } else if (in.compare(pos, std::string::npos, ".") == 0 ||
                   in.compare(pos, std::string::npos, "..") == 0) {
            pos = in.size();
        } else {
            // Move the first segment, with its leading "/" if any, to the output.
            const std::size_t end = in.find('/', in[pos] == '/' ? pos + 1 : pos);
            const std::size_t stop = end == std::string::npos ? in.size() : end;
            out.append(in, pos, stop - pos);
            pos = stop;
        }
    }
    return out;
}

// Puts the reference in place of everything after the base path's last slash: "/a/b" and "c" give
// "/a/c". A base with a host but no path needs the "/" added, or the reference would run into the
// host name.
std::string merge_paths(const UrlParts& base, std::string_view reference_path) {
    std::string merged;
    if (base.authority && base.path.empty()) {
        merged = "/";
    } else if (const std::size_t slash = base.path.rfind('/'); slash != std::string::npos) {
        merged = base.path.substr(0, slash + 1);
    }
    merged.append(reference_path);
    return merged;
}

}  // namespace

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    std::size_t pos = 0;

    // scheme: one or more characters other than ":/?#", followed by ":".
    const std::size_t colon = url.find_first_of(":/?#");
    // The first delimiter must be the colon, so "a/b:c" has no scheme, and neither does an address
    // that starts with ":".
    if (colon != std::string_view::npos && colon > 0 && url[colon] == ':') {
        parts.scheme = std::string(url.substr(0, colon));
        pos = colon + 1;
    }
    if (url.compare(pos, 2, "//") == 0) {
        const std::size_t end = url.find_first_of("/?#", pos + 2);
        const std::size_t stop = end == std::string_view::npos ? url.size() : end;
        parts.authority = std::string(url.substr(pos + 2, stop - pos - 2));
        pos = stop;
        const bool opens = parts.authority->find('[') != std::string::npos;
        const bool closes = parts.authority->find(']') != std::string::npos;
        // Only the presence of each bracket is compared, not their number or order.
        if (opens != closes) {
            throw std::invalid_argument("Invalid IPv6 URL");
        }
    }
    // npos is the largest size_t, so min turns "not found" into the end of the address.
    const std::size_t path_end = std::min(url.find_first_of("?#", pos), url.size());
    parts.path = std::string(url.substr(pos, path_end - pos));
    pos = path_end;
    if (pos < url.size() && url[pos] == '?') {
        // The query runs to the first "#", so later question marks stay in it, and one after the
        // "#" belongs to the fragment.
        const std::size_t end = std::min(url.find('#', pos), url.size());
        parts.query = std::string(url.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    if (pos < url.size() && url[pos] == '#') {
        parts.fragment = std::string(url.substr(pos + 1));
    }
    return parts;
}

std::string join_url(const UrlParts& parts) {
    std::string out;
    if (parts.scheme) {
        out += *parts.scheme;
        out += ':';
    }
    if (parts.authority) {
        out += "//";
        out += *parts.authority;
    }
    out += parts.path;
    // Tests presence, not content, so an address that ends in a bare "?" keeps it.
    if (parts.query) {
        out += '?';
        out += *parts.query;
    }
    if (parts.fragment) {
        out += '#';
        out += *parts.fragment;
    }
    return out;
}

std::string resolve_url(std::string_view base_url, std::string_view reference) {
    const UrlParts ref = split_url(reference);
    // The base is split even when the reference has its own scheme, so a base with unmatched
    // brackets throws in that case too.
    const UrlParts base = split_url(base_url);
    UrlParts target;
    if (ref.scheme) {
        target.scheme = ref.scheme;
        target.authority = ref.authority;
        target.path = remove_dot_segments(ref.path);
        target.query = ref.query;
    } else {
        if (ref.authority) {
            target.authority = ref.authority;
            target.path = remove_dot_segments(ref.path);
            target.query = ref.query;
        } else {
            if (ref.path.empty()) {
                target.path = base.path;
                // A reference of only "#f" or nothing keeps the base query, while a bare "?"
                // counts as a present, empty query and replaces it.
                target.query = ref.query ? ref.query : base.query;
            } else {
                if (ref.path.front() == '/') {
                    target.path = remove_dot_segments(ref.path);
                } else {
                    target.path = remove_dot_segments(merge_paths(base, ref.path));
                }
                target.query = ref.query;
            }
            target.authority = base.authority;
        }
        target.scheme = base.scheme;
    }
    // The fragment comes from the reference alone; the base's is dropped even when the reference
    // is empty.
    target.fragment = ref.fragment;
    return join_url(target);
}

std::string address_extension(std::string_view url) {
    const UrlParts parts = split_url(url);
    std::string path = parts.path;
    // The ";" parameters of the last segment are set aside whatever the scheme ("a.pdf;type=i").
    const std::size_t last_slash = path.rfind('/');
    // Starting at the last slash leaves a ";" in an earlier segment alone: "/a;x/b.pdf;type=i" is
    // cut to "/a;x/b.pdf".
    const std::size_t params = path.find(';', last_slash == std::string::npos ? 0 : last_slash);
    if (params != std::string::npos) {
        path.erase(params);
    }
    // The last segment that is neither empty nor ".", so trailing slashes do not count.
    std::string_view segment;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t slash = rest.rfind('/');
        const std::string_view candidate = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!candidate.empty() && candidate != ".") {
            segment = candidate;
            break;
        }
        // Drops the rejected segment with its slash, so "/x.pdf/./" is tried as an empty segment,
        // then ".", then "x.pdf".
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    }
    const std::size_t dot = segment.rfind('.');
    // A name that only starts with a dot, such as ".profile", has no extension, nor does one that
    // ends in a dot. "a.tar.gz" gives ".gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size()) {
        return {};
    }
    return unicode::lower(segment.substr(dot));
}

bool is_media_address(std::string_view url) {
    const std::string extension = address_extension(url);
    // The match is exact, so an entry of MEDIA_EXTENSIONS takes effect only in the form
    // address_extension returns: lower case with the dot.
    return std::find(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(), extension) != MEDIA_EXTENSIONS.end();
}

std::string wire_address(const std::string& url) {
    std::size_t start = 0;
    const std::size_t scheme_end = url.find("://");
    if (scheme_end != std::string::npos) {
        // Encoding starts at the first delimiter after the authority. When there is none, start is
        // the end of the address and the loop changes nothing.
        start = std::min(url.find_first_of("/?#", scheme_end + 3), url.size());
    }
    static constexpr std::string_view unsafe = "\"<>\\^`{|}";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, start);
    for (std::size_t i = start; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        // "%" is not in the set, so encoding a result a second time leaves it unchanged. "#"
        // passes as well, so a fragment stays in the address.
        if (byte <= 0x20 || byte >= 0x7F || unsafe.find(url[i]) != std::string_view::npos) {
            out += '%';
            // The high four bits come first: a blank, 0x20, becomes "%20". A UTF-8 character is
            // escaped byte by byte, so C3 A9 becomes "%C3%A9".
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += url[i];
        }
    }
    return out;
}

}  // namespace vornquist
