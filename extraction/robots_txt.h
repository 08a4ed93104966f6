#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornquist {

// What a site's robots.txt asks of one crawler. The file is read as the Robots Exclusion Protocol
// reads it: the groups whose user-agent lines name the crawler's product token (without regard to
// case), or else the groups for "*", merged; their Allow and Disallow rules, in which "*" stands for
// any run of characters and a final "$" for the end of the path; the longest matching rule decides,
// and Allow wins a tie. Lines it cannot mean (binary, unknown keys, rules before the first group) are
// passed over, so any bytes give some rules.
class RobotsRules {
public:
    // Every path allowed: a site without robots.txt.
    static RobotsRules allow_all();
    // No path allowed: a robots.txt that could not be read for a server error, or not at all.
    static RobotsRules disallow_all();
    // The rules of `text` for the crawler named `product_token`.
    static RobotsRules parse(std::string_view text, std::string_view product_token);

    // Whether the address `url` may be fetched: its path and query against the rules. "/robots.txt"
    // itself always may.
    bool allows(std::string_view url) const;
    // The same for a path with its query ("/shop/item?id=4"), as written in an address.
    bool allows_path(std::string_view path_and_query) const;

    // The pause between two requests that the crawler's group asks for (Crawl-delay), in seconds.
    std::optional<double> crawl_delay() const { return crawl_delay_; }
    // The sitemaps the file names (Sitemap lines), in the file's order, whatever group they stand in.
    const std::vector<std::string>& sitemaps() const { return sitemaps_; }

private:
    struct Rule {
        std::string pattern;  // in match form
        bool allow;
    };
    std::vector<Rule> rules_;
    bool disallow_everything_ = false;
    std::optional<double> crawl_delay_;
    std::vector<std::string> sitemaps_;
};

// A path and query, or a rule's pattern, in the form the two are compared in: escapes of unreserved
// characters decoded, other escapes with upper-case digits, and bytes outside printable ASCII escaped.
// In a path (not a pattern) "*" and "$" are escaped too, since a pattern spells them "%2A" and "%24".
std::string robots_match_form(std::string_view text, bool pattern);

}  // namespace vornquist
