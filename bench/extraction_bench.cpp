// Extraction throughput on large pages built to look like real ones: a news front page and a shop
// listing, each with navigation, header and footer, nested layout divs, inline scripts and styles,
// inline SVG icons, tables, inline formatting, links and lazy-loaded images with srcsets.

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "extraction/extraction.h"
#include "extraction/html.h"
#include "extraction/markup_bounds.h"
#include "tests/support/html_tree.h"
#include "tests/support/json_ld_page.h"
#include "tests/support/process_memory.h"
#include "bench/short_attributes_page.h"

namespace {

using vornquist::extract_page;
using vornquist::testing::HtmlDocument;

// This address goes to extract_page with each page in this program. The generated pages use
// root-relative links and image paths such as /product/12, which name no host of their own.
const std::string PAGE_URL = "https://www.example-store.com/category/outdoor/index.html";

// Builds a synthetic page by appending markup to one string, with every choice drawn from one
// seeded generator. A page method calls start(), adds blocks until the target size is reached,
// then calls finish(), which closes the elements start() left open. The block methods assume that
// start() has run, since it replaces whatever the string held.
class PageBuilder {
public:
    // The seed fixes the sequence of draws, so one build of the program gets the same page on each
    // run and timings can be compared between runs.
    explicit PageBuilder(unsigned seed) : random_(seed) {}

    std::string news_page(std::size_t target_bytes) {
        start("Latest news — Example Times");
        // The size is checked only between rows, so the page ends up larger than the target by
        // part of a row, perhaps a script, and the footer.
        while (out_.size() < target_bytes) {
            out_ += "<div class=\"row\"><div class=\"col-8\"><div class=\"article-list\">";
            for (int i = 0; i < 6; ++i) {
                article();
            }
            out_ += "</div></div><div class=\"col-4\">";
            aside();
            out_ += "</div></div>\n";
            // pick(4) gives 0 to 3, so about one row in four is followed by a script of roughly
            // 2,000 bytes.
            if (pick(4) == 0) {
                inline_script(2000);
            }
        }
        finish();
        // Moving hands the buffer over without copying megabytes. The builder's string is then
        // unspecified, which does no harm because start() assigns it afresh; the generator carries
        // on, so a second page would differ from the first.
        return std::move(out_);
    }

    // Works like news_page() with other blocks: eight cards and a ten-row table in each round, and
    // a script after about one round in three.
    std::string shop_page(std::size_t target_bytes) {
        start("Outdoor furniture | Example Store");
        while (out_.size() < target_bytes) {
            out_ += "<section class=\"grid\"><div class=\"grid-inner\">";
            for (int i = 0; i < 8; ++i) {
                product_card();
            }
            out_ += "</div></section>\n";
            spec_table();
            if (pick(3) == 0) {
                inline_script(3000);
            }
        }
        finish();
        return std::move(out_);
    }

private:
    // Returns a number from 0 to count - 1, both ends included. The count must be at least 1: for
    // 0 the unsigned subtraction wraps and the range becomes that of the whole type.
    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }

    // The list mixes ASCII with multi-byte UTF-8 (accented letters, a euro sign, Chinese
    // characters, a dash). No entry holds a quote, an ampersand or an angle bracket, so callers
    // can put a word into text or an attribute unescaped.
    std::string word() {
        static const char* const WORDS[] = {
            "garden",  "chair",    "weather", "council", "market",   "résumé", "teak",        "cushion",
            "report",  "über",     "season",  "price",   "delivery", "naïve",  "outdoor",     "table",
            "storm",   "election", "city",    "€19.99",  "street",   "café",   "sustainable", "river",
            "lantern", "parasol",  "steel",   "北京",    "review",   "—",      "weekend",     "furniture"};
        return WORDS[pick(std::size(WORDS))];
    }

    // Joins the given number of words with single spaces and ends with a full stop. For 0 words
    // the result is the full stop alone.
    std::string sentence(std::size_t words) {
        std::string text;
        for (std::size_t i = 0; i < words; ++i) {
            if (i > 0) {
                text += ' ';
            }
            // Four of the twenty values choose special markup, so about one word in twenty becomes
            // a link, one is bold, one is emphasised and one is followed by two entities. The
            // other sixteen values give a plain word.
            const std::size_t kind = pick(20);
            if (kind == 0) {
                text += "<a href=\"/topic/" + std::to_string(pick(5000)) + "\">" + word() + "</a>";
            } else if (kind == 1) {
                text += "<strong>" + word() + "</strong>";
            } else if (kind == 2) {
                text += "<em>" + word() + "</em>";
            } else if (kind == 3) {
                text += word() + "&nbsp;&amp;";
            } else {
                text += word();
            }
        }
        return text + '.';
    }

    // Returns the path without size or extension; responsive_image() adds endings such as -480.jpg
    // to it.
    std::string image_path() { return "/media/2024/" + std::to_string(pick(100000)) + "/photo"; }

    // The drawing carries a title element of its own, so the body holds further title elements
    // besides the one in the head.
    void icon() {
        out_ +=
            "<svg class=\"icon\" viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"M12 2L2 7l10 5 "
            "10-5-10-5z"
            "M2 17l10 5 10-5M2 12l10 5 10-5\"></path><title>icon</title></svg>";
    }

    // Writes script text that looks like markup: div tags inside a string, and bare comparison
    // signs. A parser has to treat all of it as raw text up to the closing script tag.
    void inline_script(std::size_t bytes) {
        out_ += "<script type=\"text/javascript\">window.__state = window.__state || [];";
        while (bytes > 0) {
            const std::string chunk = "__state.push({id:" + std::to_string(pick(1000000)) +
                                      ",html:\"<div class=\\\"x\\\">" + word() + "</div>\",ok:a<b&&c>d});\n";
            out_ += chunk;
            // The count is unsigned, so the last step is clamped: with 30 bytes left and a chunk
            // of 70, a plain subtraction would wrap to a huge number and the loop would go on. The
            // script therefore overshoots by less than one chunk.
            bytes = chunk.size() > bytes ? 0 : bytes - chunk.size();
        }
        out_ += "</script>\n";
    }

    // Assigns rather than appends, which discards any earlier page. It leaves the body, the page
    // div and the main element open for finish() to close. The title goes in unescaped, so it must
    // hold no markup characters.
    void start(const std::string& title) {
        out_ =
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>" +
            title +
            "</title>"
            "<link rel=\"stylesheet\" href=\"/assets/site.css\"><style>";
        // Adding the index to 100000 keeps each colour at six digits, from 100000 to 100399.
        for (int i = 0; i < 400; ++i) {
            out_ += ".c" + std::to_string(i) + " > a:hover { color: #" + std::to_string(100000 + i) +
                    "; margin: 0 4px 0 2px; }\n";
        }
        out_ += "</style>";
        inline_script(20000);
        out_ +=
            "</head><body class=\"home\"><div id=\"page\">"
            "<header class=\"site-header\"><div class=\"wrap\"><a href=\"/\" class=\"brand\">"
            "<img src=\"/assets/logo.svg\" alt=\"Example logo\"></a>";
        icon();
        out_ +=
            "<form action=\"/search\"><input type=\"search\" name=\"q\"><button>Search</button></form>"
            "</div></header><nav class=\"main-nav\"><ul>";
        // Twelve sections with ten entries each make 132 links ahead of the content, in lists
        // nested two deep.
        for (int i = 0; i < 12; ++i) {
            out_ += "<li class=\"menu-item\"><a href=\"/section/" + std::to_string(i) + "\">" + word() +
                    "</a><ul class=\"sub\">";
            for (int j = 0; j < 10; ++j) {
                out_ += "<li><a href=\"/section/" + std::to_string(i) + "/" + std::to_string(j) + "\">" +
                        word() + " " + word() + "</a></li>";
            }
            out_ += "</ul></li>";
        }
        out_ += "</ul></nav>\n<main id=\"content\">";
    }

    // Closes main, the page div and the body in the reverse order of start(). Blocks added after
    // this call would land behind the end of the document.
    void finish() {
        out_ += "</main><footer class=\"site-footer\"><div class=\"cols\">";
        for (int i = 0; i < 4; ++i) {
            out_ += "<div class=\"col\"><h4>" + word() + "</h4><ul>";
            for (int j = 0; j < 8; ++j) {
                // With j below 8, i * 10 + j differs for each link: the second column runs from 10
                // to 17, the last from 30 to 37.
                out_ += "<li><a href=\"/info/" + std::to_string(i * 10 + j) + "\">" + word() + "</a></li>";
            }
            out_ += "</ul></div>";
        }
        out_ +=
            "</div><p>&copy; 2024 Example Ltd. All rights reserved.</p></footer></div>"
            "<noscript><img src=\"/pixel.gif?js=0\" alt=\"\"></noscript></body></html>";
    }

    // Offers one picture under five addresses that share a base: three webp sizes, and two jpg
    // sizes that recur across src, data-src and srcset. An extractor has to choose among them or
    // merge them. The alt text is inserted unescaped, so it must hold no double quote.
    void responsive_image(const std::string& alt) {
        const std::string base = image_path();
        out_ += "<picture><source type=\"image/webp\" srcset=\"" + base + "-480.webp 480w, " + base +
                "-960.webp 960w, " + base +
                "-1440.webp 1440w\" sizes=\"(max-width: 600px) 100vw, 50vw\">"
                "<img src=\"" +
                base + "-480.jpg\" data-src=\"" + base + "-960.jpg\" srcset=\"" + base + "-480.jpg 480w, " +
                base + "-960.jpg 960w\" alt=\"" + alt +
                "\" loading=\"lazy\" width=\"480\" "
                "height=\"320\"></picture>";
    }

    // The picture link and the headline link draw their numbers separately, so they normally lead
    // to different addresses.
    void article() {
        out_ += "<article class=\"teaser\"><div class=\"teaser-media\"><a href=\"/news/" +
                std::to_string(pick(100000)) + "\">";
        responsive_image(word() + " " + word());
        out_ += "</a></div><div class=\"teaser-body\"><div class=\"meta\"><span class=\"kicker\">" + word() +
                "</span> <time datetime=\"2024-05-01\">1 May 2024</time></div><h2><a href=\"/news/" +
                std::to_string(pick(100000)) + "\">" + sentence(8) + "</a></h2>";
        for (int i = 0; i < 3; ++i) {
            // 25 + pick(30) gives paragraphs of 25 to 54 words.
            out_ += "<p>" + sentence(25 + pick(30)) + "</p>\n";
        }
        out_ += "<div class=\"share\">";
        icon();
        out_ += "<a href=\"https://social.example.net/share\">Share</a></div></div></article>\n";
    }

    // The banner number comes from only 50 values, so the same image address can turn up more than
    // once in a page.
    void aside() {
        out_ += "<aside class=\"sidebar\"><h3>Most read</h3><ol>";
        for (int i = 0; i < 8; ++i) {
            out_ += "<li><a href=\"/news/" + std::to_string(pick(100000)) + "\">" + sentence(6) + "</a></li>";
        }
        out_ += "</ol><div class=\"ad\"><img src=\"/ads/banner-" + std::to_string(pick(50)) +
                ".gif\" alt=\"Advert\"></div></aside>";
    }

    // The current price lies between 20 and 919 and the struck-out one between 1000 and 1499, so
    // the struck-out price is the higher one on every card.
    void product_card() {
        out_ += "<div class=\"card\"><div class=\"card-inner\"><div class=\"media\"><a href=\"/product/" +
                std::to_string(pick(100000)) + "\">";
        responsive_image(word() + " " + word() + " " + word());
        out_ += "</a></div><div class=\"info\"><h3 class=\"name\"><a href=\"/product/" +
                std::to_string(pick(100000)) + "\">" + word() + " " + word() +
                "</a></h3>"
                "<div class=\"rating\"><span class=\"stars\">★★★★☆</span> <span>(" +
                std::to_string(pick(500)) + ")</span></div><p class=\"desc\">" + sentence(18 + pick(12)) +
                "</p><div class=\"price\"><span class=\"now\">€" + std::to_string(20 + pick(900)) +
                ",99</span> <del>€" + std::to_string(1000 + pick(500)) +
                "</del></div>"
                "<button class=\"add\" data-id=\"" +
                std::to_string(pick(100000)) +
                "\">Add to basket</button>"
                "</div></div></div>\n";
    }

    // Each row has four cells to match the four headings. The two lengths in the size cell run
    // from 50 to 199 and are joined by a non-ASCII multiplication sign.
    void spec_table() {
        out_ +=
            "<div class=\"tech-data\"><table class=\"data-table\"><thead><tr><th>Model</th><th>Material</th>"
            "<th>Size</th><th>Weight</th></tr></thead><tbody>";
        for (int i = 0; i < 10; ++i) {
            out_ += "<tr><td><a href=\"/product/" + std::to_string(pick(100000)) + "\">" + word() +
                    "</a></td><td>" + word() + "</td><td>" + std::to_string(50 + pick(150)) + " × " +
                    std::to_string(50 + pick(150)) + " cm</td><td>" + std::to_string(pick(40)) +
                    " kg</td></tr>";
        }
        out_ += "</tbody></table></div>\n";
    }

    // All the draws share this one generator, so adding or removing a single pick() changes
    // everything built after it, and with it the page being measured.
    std::mt19937 random_;
    std::string out_;
};

// The page is built on the first call and kept until the program ends. Later calls, including the
// repeated runs the library makes to settle on an iteration count, get the same string.
const std::string& news_page() {
    static const std::string page = PageBuilder(7).news_page(1536 * 1024);
    return page;
}

const std::string& shop_page() {
    // The target is 2.5 MiB, against 1.5 MiB for the news page, and the seed differs, so the two
    // pages draw different sequences.
    static const std::string page = PageBuilder(11).shop_page(2560 * 1024);
    return page;
}

// Times extract_page over a page that is already built. The line and image counts are overwritten
// in each iteration; as the input stays the same, the last values stand for all of them.
void run_extraction(benchmark::State& state, const std::string& page) {
    std::size_t lines = 0;
    std::size_t images = 0;
    for (auto _ : state) {
        const vornquist::PageContent content = extract_page(page, PAGE_URL);
        // Newlines separate lines, so there is one more line than there are newlines: two newlines
        // mean three lines. Empty text also counts as one line.
        lines = static_cast<std::size_t>(std::count(content.text.begin(), content.text.end(), '\n')) + 1;
        images = content.images.size();
        // Keeps the optimiser from dropping the extraction because its result goes unused.
        benchmark::DoNotOptimize(content.text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.counters["page_KiB"] = static_cast<double>(page.size()) / 1024.0;
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["images"] = static_cast<double>(images);
}

void BM_ExtractNewsPage(benchmark::State& state) {
    run_extraction(state, news_page());
}
void BM_ExtractShopPage(benchmark::State& state) {
    run_extraction(state, shop_page());
}

// Building libxml2's tree alone (and freeing it) costs more than the whole one-pass extraction.
void BM_ParseShopPageToTree(benchmark::State& state) {
    // Fetched before the loop so that building the page stays out of the measured time.
    const std::string& page = shop_page();
    for (auto _ : state) {
        HtmlDocument document = HtmlDocument::parse(page);
        benchmark::DoNotOptimize(document.root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_ExtractNewsPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractShopPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseShopPageToTree)->Unit(benchmark::kMillisecond);

// A corpus of hostile pages, each of which made the parse quadratic or worse before the markup was
// bounded. The target is at most 2 s per 10 MB for each of them, in extraction, in main-content
// extraction and in the mapper's tree parse alike.

using vornquist::bench::elements_of_short_attributes;
using vornquist::bench::HOSTILE_SIZE;

// The leading space separates the attribute from what precedes it, and the number makes it
// distinct: 12 gives a space followed by a12.
std::string attribute_name(std::size_t i) {
    return " a" + std::to_string(i);
}

// One element with as many distinct attributes as 10 MB hold (about 1.3 million).
std::string one_element_of_attributes() {
    std::string page = "<html><body><div";
    for (std::size_t i = 0; page.size() < HOSTILE_SIZE; ++i) {
        page += attribute_name(i);
    }
    return page + ">text</div></body></html>";
}

// Elements of 2,000 distinct attributes each: the worst case for a bound of 1,000 per element.
std::string elements_of_many_attributes() {
    // One element is about 11 KB (2,000 names of 3 to 6 bytes, spaces included), so some 960 of
    // them fill 10 MB. The names repeat from one element to the next but are distinct within each.
    std::string element = "<p";
    for (std::size_t i = 0; i < 2000; ++i) {
        element += attribute_name(i);
    }
    element += ">x</p>\n";
    std::string page = "<html><body>";
    while (page.size() < HOSTILE_SIZE) {
        page += element;
    }
    return page;
}

// Two million nested elements, then text.
std::string deep_nesting() {
    std::string page = "<html><body>";
    while (page.size() < HOSTILE_SIZE) {
        page += "<div>";
    }
    // No div is ever closed, so the text sits at the greatest depth and the end of input finds
    // every element still open.
    return page + "bottom";
}

// 40,000 nested elements, then end tags that match none of them.
std::string stray_end_tags() {
    std::string page = "<html><body>";
    for (int i = 0; i < 40000; ++i) {
        page += "<div>";
    }
    // After 200 KB of div tags, about 1.4 million end tags follow. A parser that searches its open
    // elements for a match would walk all 40,000 for each of them.
    while (page.size() < HOSTILE_SIZE) {
        page += "</span>";
    }
    return page;
}

// Misnested markup whose end tags the parser holds back, and repeated body starts, inside deep nesting.
std::string misnested() {
    std::string page = "<html><body>";
    for (int i = 0; i < 20000; ++i) {
        page += "<section>";
    }
    while (page.size() < HOSTILE_SIZE) {
        // The end tag of b comes while the div inside it is open, and that of p while the ul is
        // open. The piece closes neither the div nor the ul, so each repeat can leave more
        // elements open.
        page += "<b><div>x</b><p><ul></p><body>";
    }
    return page;
}

// One text node of 50 MB.
std::string huge_text_node() {
    std::string page = "<html><body><p>";
    // The repeated sentence holds no tag and no entity, so nothing splits the text before the
    // closing p.
    while (page.size() < 5 * HOSTILE_SIZE) {
        page += "lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    }
    return page + "</p></body></html>";
}

// 10 MB of random bytes.
std::string binary_bytes() {
    // The fixed seed gives the same bytes on each run, as the standard defines this generator's
    // output exactly. The bytes can include zeros, angle brackets and invalid UTF-8.
    std::mt19937 random(3);
    std::string page(HOSTILE_SIZE, '\0');
    for (char& byte : page) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return page;
}

// The first call builds all eight pages, whichever one is asked for, and keeps them for the rest
// of the run, over 100 MB in total. The index is not checked and must be 0 to 7.
const std::string& hostile_page(int kind) {
    static const std::string pages[] = {one_element_of_attributes(),
                                        elements_of_many_attributes(),
                                        elements_of_short_attributes(),
                                        deep_nesting(),
                                        stray_end_tags(),
                                        misnested(),
                                        huge_text_node(),
                                        binary_bytes()};
    return pages[kind];
}

// These labels pair with the pages in hostile_page() by position, so both lists must keep the same
// order and length.
constexpr const char* HOSTILE_NAMES[] = {"attributes_on_one_element",
                                         "elements_of_2000_attributes",
                                         "elements_of_100_short_attributes",
                                         "nesting",
                                         "stray_end_tags",
                                         "misnested",
                                         "text_node_50MB",
                                         "binary_10MB"};

// Runs the given parse over the page chosen by the benchmark's argument. The callable has to
// consume its own result, for instance through DoNotOptimize, since nothing is returned here.
template <typename Parse>
void run_hostile(benchmark::State& state, Parse&& parse) {
    const int kind = static_cast<int>(state.range(0));
    // Fetching the page before the loop keeps the building of the corpus out of the timing.
    const std::string& page = hostile_page(kind);
    state.SetLabel(HOSTILE_NAMES[kind]);
    for (auto _ : state) {
        parse(page);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
    // Seconds per 10 MB (10 × 2^20 bytes): the target is at most 2.
    state.counters["s_per_10MB"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(page.size()) / HOSTILE_SIZE,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ExtractHostilePage(benchmark::State& state) {
    run_hostile(state, [](const std::string& page) {
        const vornquist::PageContent content = extract_page(page, PAGE_URL);
        benchmark::DoNotOptimize(content.text.data());
    });
}

// Differs from BM_ExtractHostilePage only in the scope, so the two results for one page show what
// choosing the main content adds.
void BM_MainContentHostilePage(benchmark::State& state) {
    run_hostile(state, [](const std::string& page) {
        const vornquist::PageContent content =
            extract_page(page, PAGE_URL, vornquist::TextScope::MAIN_CONTENT);
        benchmark::DoNotOptimize(content.text.data());
    });
}

// The document is destroyed at the end of each call, so the time covers freeing the tree as well
// as building it.
void BM_ParseHostilePageToTree(benchmark::State& state) {
    run_hostile(state, [](const std::string& page) {
        HtmlDocument document = HtmlDocument::parse(page);
        benchmark::DoNotOptimize(document.root());
    });
}

// What the bounds' pass costs on an ordinary page, where it changes nothing.
void BM_BoundShopPage(benchmark::State& state) {
    const std::string& page = shop_page();
    // Lives outside the loop, so any capacity it gains in one iteration is there for the next.
    std::string storage;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vornquist::bound_markup(page, storage).data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// DenseRange includes both ends, so 0 to 7 covers the eight pages. A new page needs an entry in
// hostile_page(), a label in HOSTILE_NAMES and a higher upper end in all three of these
// registrations.
BENCHMARK(BM_ExtractHostilePage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainContentHostilePage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHostilePageToTree)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundShopPage)->Unit(benchmark::kMillisecond);

// Peak memory of one extraction of an 8 MB page whose one JSON-LD block is a member name that fills the
// page, holding 254 nested arrays, in each scope. Each extraction runs in a forked child that starts its
// peak afresh (/proc/self/clear_refs); a counter is the rise of that child's VmHWM. The target: main
// content at most twice the whole page.
void BM_JsonLdPagePeakMemory(benchmark::State& state) {
    // Built in the parent before the first child is forked, so each child inherits the finished
    // page and making it is not part of the measured rise.
    static const std::string page = vornquist::testing::json_ld_under_arrays_page(8u << 20);
    const auto peak_rise = [](vornquist::TextScope scope) {
        return vornquist::testing::peak_rise_in_child([scope] { extract_page(page, PAGE_URL, scope); });
    };
    long whole_page = 0;
    long main_content = 0;
    for (auto _ : state) {
        // Each scope gets a child of its own, so memory used by the first extraction cannot hide
        // the rise of the second.
        whole_page = peak_rise(vornquist::TextScope::WHOLE_PAGE);
        main_content = peak_rise(vornquist::TextScope::MAIN_CONTENT);
    }
    // A rise of zero or less is taken as a failed extraction. Returning here also keeps the ratio
    // below from dividing by zero.
    if (whole_page <= 0 || main_content <= 0) {
        state.SkipWithError("an extraction failed");
        return;
    }
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
    // The rises are in kilobytes, so dividing by 1024 gives MiB: 40960 becomes 40.
    state.counters["whole_page_peak_MiB"] = static_cast<double>(whole_page) / 1024.0;
    state.counters["main_content_peak_MiB"] = static_cast<double>(main_content) / 1024.0;
    state.counters["main_to_whole"] = static_cast<double>(main_content) / static_cast<double>(whole_page);
}

// The extractions run in child processes, whose work does not show in this process's own CPU time,
// so wall-clock time is used. One iteration is enough because the results are the memory counters,
// not the speed.
BENCHMARK(BM_JsonLdPagePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The library's stock main is enough here, as the pages are generated in memory and nothing goes
// over HTTP.
BENCHMARK_MAIN();
