/*
 * Runs small HTML pages through the main-content extraction and compares the text with strings
 * written out by hand. Two tables, one of page structures and one of drop rules, feed
 * main_content_text and main_content_with_drops, which must agree on the text; the second must
 * also list what it left out and why. The remaining tests cover broken bytes, JSON-LD that is
 * nested, long or cut short, the memory an extraction takes, and how extract_page differs between
 * its two scopes. The helper prose builds both markup and expected text, so its output has to pass
 * through extraction unchanged.
 */
#include "extraction/main_content.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.h"
#include "extraction/extraction.h"
#include "extraction/json_ld.h"
#include "tests/support/json_ld_page.h"
#include "tests/support/process_memory.h"

namespace vornquist {

// For GoogleTest's messages: found by argument-dependent lookup, so outside the unnamed namespace.
void PrintTo(const DroppedBlock& block, std::ostream* out) {
    *out << "[" << describe(block.reason) << "] " << block.element << " \"" << block.text << "\"";
}

namespace {

using namespace std::string_literals;

// A paragraph of about 300 visible characters: long enough that a page of a few of them outweighs its
// furniture.
std::string prose(const std::string& topic) {
    // The topic goes into markup and into expected strings as it is, so it must hold no character
    // that HTML would read as markup. Length follows from it: "garden" makes a sentence of 82
    // characters with its trailing space, and five of them plus the closing 12 give 422.
    std::string text;
    for (int i = 0; i < 5; ++i) {
        text += "The " + topic + " needs care in every season, and the workshop explains each step of it. ";
    }
    // The short last sentence also ends the text without a space. Blocks come out trimmed, so a
    // trailing space here would make the expected strings differ from the extracted ones.
    return text + "That is all.";
}

// The title and the style rule are there to be left out: no expected text in the two tables holds
// "Page" or "p{color:red}", so a leak of either from the head fails each fixture built with this
// helper.
std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>Page</title><style>p{color:red}</style></head><body>" + body +
           "</body></html>";
}

// One page and the text it must give. The first field only labels a failure; the other two are
// compared byte for byte, so the blank line between blocks and the "- " before list items count.
struct Fixture {
    std::string structure;
    std::string markup;
    std::string expected;
};

// Built on the first call and kept until the program ends, which is why a reference can be
// returned. Entries don't depend on one another, so a new structure can go anywhere in the table.
const std::vector<Fixture>& fixtures() {
    // Several entries pin a rule from both sides. A hidden tab panel keeps its text, while a
    // hidden "collapse menu" goes. The late part "S:1f" has a template "B:1f" and stays; "S:draft"
    // has none and goes. A question in an accordion button stays, a plain button's label goes.
    // Blocks of class "comment" are the content of a forum thread, but go when they follow a long
    // article. Change a rule for one side and the other side shows whether it went too far.
    static const std::vector<Fixture> table = {
        {"an inline link inside a sentence",
         page("<p>Read the <a href=\"/manual\">manual</a> <b>before</b>\n   you start.</p>"),
         "Read the manual before you start."},
        {"line breaks that wrap sentences and line breaks that end lines",
         page("<p>Prune the roses in early<br>\nspring, before the buds open.<br>Water them weekly.</p>"
              "<address>Rose Lane 4<br>12 Kew</address>"),
         "Prune the roses in early spring, before the buds open.\nWater them weekly.\n\nRose Lane 4\n12 Kew"},
        {"a nested list",
         page("<ul><li>Fruit<ul><li>Apple</li><li>Pear</li></ul></li><li><p>Bread</p></li></ul>"),
         "- Fruit\n\n- Apple\n\n- Pear\n\n- Bread"},
        {"a table",
         page("<table><thead><tr><th>Size</th><th>Price</th></tr></thead>"
              "<tbody><tr><td>Small</td><td><p>4 \xE2\x82\xAC</p></td></tr><tr><td>Large</td><td></td></tr>"
              "</tbody></table>"),
         "Size | Price\n\nSmall | 4 \xE2\x82\xAC\n\nLarge"},
        {"a code block between paragraphs",
         page("<p>Install it:</p><pre><code>  make\n\n  make   install  \n</code></pre><p>Then run it.</p>"),
         "Install it:\n\nmake\nmake   install\n\nThen run it."},
        {"a cookie banner",
         page("<div id=\"cookie-consent\"><p>We use cookies to improve your visit.</p>"
              "<button>Accept all</button></div><article><h1>Garden care</h1><p>" +
              prose("garden") + "</p></article>"),
         "Garden care\n\n" + prose("garden")},
        {"a consent manager that says more than the page",
         page("<h1>Opening hours</h1><p>The workshop opens at nine on weekdays.</p>"
              "<div id=\"onetrust-consent-sdk\"><h2>Manage consent preferences</h2><p>" +
              prose("cookie") + "</p><p>" + prose("tracker") + "</p></div>"),
         "Opening hours\n\nThe workshop opens at nine on weekdays."},
        {"a pop-up, a cart drawer and small print",
         page("<div class=\"modal-overlay\"><p>Sign up for ten per cent off.</p></div><div id=\"mini-cart\">"
              "<p>Your cart is empty.</p></div><h1>Desk lamp</h1><p>A brass lamp with a linen shade.</p>"
              "<p class=\"legal-notice\">Prices include tax.</p>"),
         "Desk lamp\n\nA brass lamp with a linen shade."},
        {"a hidden element",
         page("<p>Visible</p><p hidden>Secret</p><div style=\"display: NONE\">Gone</div>"
              "<p>Shown <span aria-hidden=\"true\">icon</span>text</p><template><p>Later</p></template>"),
         "Visible\n\nShown text"},
        {"a tab's panel, folds of an accordion and a block behind \"read more\", hidden until opened",
         page("<h1>Lamp care</h1><div role=\"tabpanel\" hidden><p>Polish the brass monthly.</p></div>"
              "<div class=\"accordion-body\" style=\"display:none\"><p>Replace the bulb yearly.</p></div>"
              "<section role=\"region\" aria-hidden=\"true\"><p>Keep it dry.</p></section>"
              "<p class=\"readMoreContent\" hidden>Made in Leeds.</p>"
              "<div class=\"collapse menu\" hidden><p>Sign in to see your orders.</p></div>"),
         "Lamp care\n\nPolish the brass monthly.\n\nReplace the bulb yearly.\n\nKeep it dry.\n\nMade in Leeds."},
        {"questions in buttons above their folded answers",
         page("<h2>Questions</h2><h3><button class=\"accordion-button\" aria-expanded=\"false\">Can I return "
              "it?</button></h3><div class=\"accordion-collapse\" hidden><p>Within thirty days.</p></div>"
              "<p>Still unsure? <button class=\"btn\">Chat with us</button></p>"),
         "Questions\n\nCan I return it?\n\nWithin thirty days.\n\nStill unsure?"},
        {"parts that a streaming server sent late, for a script to show",
         page("<h1>Tides at the harbour</h1><div hidden id=\"S:1f\"><p>High water is at noon.</p></div>"
              "<template id=\"B:1f\"></template><div hidden id=\"S:draft\"><p>Low water</p></div>"),
         "Tides at the harbour\n\nHigh water is at noon."},
        {"a sidebar of links",
         page("<div class=\"layout\"><div class=\"post\"><h2>Tools</h2><p>" + prose("saw") + "</p><p>" +
              prose("drill") +
              "</p></div><div class=\"column\"><h3>More</h3><ul>"
              "<li><a href=\"/a\">Hammers and mallets for every job</a></li>"
              "<li><a href=\"/b\">Screwdrivers in all sizes</a></li>"
              "<li><a href=\"/c\">Clamps, vices and benches</a></li></ul></div></div>"),
         "Tools\n\n" + prose("saw") + "\n\n" + prose("drill")},
        {"a JSON-LD product description",
         page("<script type=\"application/ld+json\">{\"@context\": \"https://schema.org\", \"@type\": "
              "\"Product\", \"name\": \"Desk lamp\", \"description\": \"A brass desk lamp &amp; a linen "
              "shade.\"}</script><h1>Desk lamp</h1><p>Price: 40 \xE2\x82\xAC</p>"),
         "Desk lamp\n\nPrice: 40 \xE2\x82\xAC\n\nA brass desk lamp & a linen shade."},
        {"a JSON-LD description already on the page",
         page("<script type=\"application/ld+json\">[{\"@type\": [\"Thing\", \"NewsArticle\"], "
              "\"description\": \"Rain is expected.\"}]</script><p>Rain is expected.</p>"),
         "Rain is expected."},
        {"a column of prose named after a sidebar beside a long list of links",
         page("<div class=\"links\"><ul>" +
              [] {
                  // The list has to outweigh the prose beside it. Its eight link texts come to 558
                  // characters, against 412 for prose("roof"), so picking the longest column would
                  // return the links. The class "sidebar-first-only" adds a second trap, since its
                  // column is the one to keep.
                  std::string items;
                  for (const char* topic : {"roofs", "gutters", "chimneys", "skylights", "solar panels",
                                            "insulation", "loft ladders", "fascias"}) {
                      // The conversion to std::string makes the chain of + work, because two C
                      // strings can't be added. After it, the plain pointer can be appended
                      // directly.
                      items += "<li><a href=\"/" + std::string(topic) +
                               "\">Everything you need to know about " + topic +
                               " and how our team fits them</a></li>";
                  }
                  return items;
              }() +
              "</ul></div><section class=\"sidebar-first-only\"><h1>Roof repairs</h1><p>" + prose("roof") +
              "</p></section>"),
         "Roof repairs\n\n" + prose("roof")},
        {"an article's own header beside the page's",
         page("<header><a href=\"/\">Home</a><p>Free delivery on every order.</p></header><article><header>"
              "<h1>Pruning roses</h1><p>When to cut, and how far.</p></header><p>" +
              prose("rose") + "</p></article>"),
         "Pruning roses\n\nWhen to cut, and how far.\n\n" + prose("rose")},
        {"tabs whose list holds their panels",
         page("<h1>Brass lamp</h1><p>" + prose("lamp") +
              "</p><div role=\"tablist\"><div role=\"tab\">Care</div><div role=\"tabpanel\">"
              "<p>Polish the brass with a soft cloth once a month.</p></div></div>"),
         "Brass lamp\n\n" + prose("lamp") + "\n\nCare\n\nPolish the brass with a soft cloth once a month."},
        {"a forum thread",
         page("<nav><a href=\"/\">Forums</a></nav><div class=\"thread\">"
              "<div class=\"postComment\"><p>How do I sharpen a chisel?</p></div>"
              "<div class=\"postComment\"><p>Use a whetstone, coarse side first.</p>"
              "<div class=\"post-signature\"><p>Joiner since 1998, Leeds</p></div></div>"
              "<div class=\"postComment\"><p>Then strop it on leather.</p>"
              "<div class=\"share-links\"><a href=\"/s\">Share</a></div></div></div>"),
         "How do I sharpen a chisel?\n\nUse a whetstone, coarse side first.\n\nThen strop it on leather."},
        {"a forum thread beside a consent manager that says more than its posts",
         page("<div class=\"thread\"><div class=\"comment\"><p>How do I sharpen a chisel?</p></div>"
              "<div class=\"comment\"><p>Use a whetstone, coarse side first.</p></div></div>"
              "<div id=\"onetrust-consent-sdk\"><p>" + prose("cookie") + "</p><p>" + prose("tracker") +
              "</p><p>" + prose("pixel") + "</p><p>" + prose("beacon") + "</p></div>"),
         "How do I sharpen a chisel?\n\nUse a whetstone, coarse side first."},
        {"an article with readers' comments",
         page("<article><p>" + prose("orchard") + "</p><p>" + prose("hedge") + "</p><p>" + prose("pond") +
              "</p><p>" + prose("lawn") +
              "</p></article><section id=\"comments\"><div class=\"comment\">"
              "<p>Great read, thanks!</p></div><form><textarea></textarea><button>Post</button></form>"
              "</section>"),
         prose("orchard") + "\n\n" + prose("hedge") + "\n\n" + prose("pond") + "\n\n" + prose("lawn")},
        {"a grid of cards whose names are links",
         page("<nav><a href=\"/\">Home</a></nav><main><div class=\"intro\"><h1>Courses</h1>"
              "<p>Learn a craft in small groups, taught by makers who do it every day.</p></div>"
              "<div class=\"grid\"><div class=\"card\"><a href=\"/wood\"><h3>Woodworking for beginners</h3>"
              "<p>Six evenings at the bench, a stool to take home.</p></a></div>"
              "<div class=\"card\"><a href=\"/metal\"><h3>Metalwork and welding</h3>"
              "<p>Two weekends at the forge and the welding bay.</p></a></div>"
              "<div class=\"card\"><a href=\"/glass\"><h3>Stained glass windows</h3>"
              "<p>One long day in the studio, a panel of your own.</p></a></div></div></main>"),
         "Courses\n\nLearn a craft in small groups, taught by makers who do it every day.\n\n"
         "Woodworking for beginners\n\nSix evenings at the bench, a stool to take home.\n\n"
         "Metalwork and welding\n\nTwo weekends at the forge and the welding bay.\n\n"
         "Stained glass windows\n\nOne long day in the studio, a panel of your own."},
        {"a service page of sections",
         page("<header><a href=\"/\">Home</a> <a href=\"/contact\">Contact</a></header><main>"
              "<section><h2>Repairs</h2><p>We repair roofs, gutters and chimneys.</p></section>"
              "<section><h2>Installation</h2><ul><li>Solar panels</li><li>Skylights</li></ul></section>"
              "<section><h2>Prices</h2><dl><dt>Call-out</dt><dd>60 \xE2\x82\xAC</dd></dl>"
              "<blockquote>Fast and tidy work.</blockquote></section></main>"
              "<footer><p>\xC2\xA9 2024 Roofers Ltd</p></footer>"),
         "Repairs\n\nWe repair roofs, gutters and chimneys.\n\nInstallation\n\n- Solar panels\n\n- "
         "Skylights\n\n"
         "Prices\n\nCall-out\n\n60 \xE2\x82\xAC\n\nFast and tidy work."},
    };
    return table;
}

// Length alone can't decide these pages. In the thread beside the consent manager, the two posts
// have 26 and 35 characters while the four consent paragraphs have 1688 together, and still only
// the posts are expected.
TEST(MainContent, OneFixturePerStructure) {
    for (const Fixture& fixture : fixtures()) {
        // The two entry points are checked separately so that they can't drift apart. EXPECT
        // rather than ASSERT lets the loop go on, so one run names each structure that fails.
        EXPECT_EQ(main_content_text(fixture.markup), fixture.expected) << fixture.structure;
        EXPECT_EQ(main_content_with_drops(fixture.markup).text, fixture.expected) << fixture.structure;
    }
}

// A page of one rule: the main text, and every block that goes with the reason that took it.
struct DropFixture {
    // Only a label for failure messages; the reason itself is checked through the entries of the
    // dropped list.
    std::string rule;
    std::string markup;
    std::string expected;
    // Compared as a whole, so order and number matter as well as content. Blocks come in page
    // order and an outer block comes before a drop inside it. The element is the opening tag with
    // its attributes, except for a repeated block, where it is empty.
    std::vector<DroppedBlock> dropped;
};

// Like the table of structures, this one is built once and handed out by reference. Its pages are
// kept to one rule where possible, so that a failure points to the rule that changed.
const std::vector<DropFixture>& drop_fixtures() {
    // Markup and expected text of the same article, kept side by side because they must change
    // together. The paragraph has 412 characters, so the short blocks placed around it don't
    // compete with it as the main text.
    const std::string article = "<h1>Lamps</h1><p>" + prose("lamp") + "</p>";
    const std::string text = "Lamps\n\n" + prose("lamp");
    // A drop inside a dropped block is reported on its own and its text is taken out of the outer
    // one: the column gives "Also read: the history of brass." and the nav within it gives "More
    // lamps". Of two equal blocks the first stays, so the price stands before the article and the
    // later copy is listed. The readers' comment has 11 characters beside four paragraphs of 1668
    // in total, and is dropped there.
    static const std::vector<DropFixture> table = {
        {"a furniture element",
         page("<nav><a href=\"/\">Home</a> <a href=\"/shop\">Shop</a></nav>" + article),
         text,
         {{DropReason::FURNITURE_ELEMENT, "<nav>", "Home Shop"}}},
        {"an ARIA role of furniture",
         page("<div role=\"navigation\"><a href=\"/\">Home</a></div>" + article),
         text,
         {{DropReason::ARIA_ROLE, "<div role=\"navigation\">", "Home"}}},
        {"a class word of furniture",
         page(article + "<div class=\"share-buttons\"><a href=\"/s\">Share on Mastodon</a></div>"),
         text,
         {{DropReason::FURNITURE_WORD, "<div class=\"share-buttons\">", "Share on Mastodon"}}},
        {"hidden elements",
         page("<p hidden>Secret</p>" + article + "<div style=\"display: none\"><p>Gone</p></div>"),
         text,
         {{DropReason::HIDDEN, "<p hidden>", "Secret"},
          {DropReason::HIDDEN, "<div style=\"display: none\">", "Gone"}}},
        {"a cookie notice",
         page("<div id=\"cookie-banner\"><p>We use cookies.</p><button>Accept</button></div>" + article),
         text,
         {{DropReason::CONSENT, "<div id=\"cookie-banner\">", "We use cookies.\n\nAccept"}}},
        {"readers' comments below an article that says enough beside them",
         page("<article><p>" + prose("orchard") + "</p><p>" + prose("hedge") + "</p><p>" + prose("pond") +
              "</p><p>" + prose("lawn") +
              "</p></article><section id=\"comments\"><div class=\"comment\"><p>Great read!</p></div>"
              "</section>"),
         prose("orchard") + "\n\n" + prose("hedge") + "\n\n" + prose("pond") + "\n\n" + prose("lawn"),
         {{DropReason::COMMENTS, "<section id=\"comments\">", "Great read!"}}},
        {"a teaser outside the main region, with a drop of its own inside",
         page("<div class=\"page\"><div class=\"story\">" + article + "<p>" + prose("shade") +
              "</p></div><div class=\"column\"><nav><a href=\"/more\">More lamps</a></nav>"
              "<p>Also read: the history of brass.</p></div></div>"),
         text + "\n\n" + prose("shade"),
         {{DropReason::OUTSIDE_REGION, "<div class=\"column\">", "Also read: the history of brass."},
          {DropReason::FURNITURE_ELEMENT, "<nav>", "More lamps"}}},
        {"a repeated block",
         page("<p>Price: 40 \xE2\x82\xAC</p>" + article + "<p>Price: 40 \xE2\x82\xAC</p>"),
         "Price: 40 \xE2\x82\xAC\n\n" + text,
         {{DropReason::REPEATED_BLOCK, "", "Price: 40 \xE2\x82\xAC"}}},
    };
    return table;
}

TEST(MainContent, EachDroppedBlockKeepsItsReason) {
    for (const DropFixture& fixture : drop_fixtures()) {
        // One call supplies both the text and the list, so the two describe the same run.
        const MainContentWithDrops main = main_content_with_drops(fixture.markup);
        EXPECT_EQ(main.text, fixture.expected) << fixture.rule;
        EXPECT_EQ(main_content_text(fixture.markup), fixture.expected) << fixture.rule;
        // A block missing from the list fails here even when the text is right, as does one listed
        // twice or with another reason. GoogleTest prints the entries through PrintTo above.
        EXPECT_EQ(main.dropped, fixture.dropped) << fixture.rule;
    }
}

// Every line of the text is valid UTF-8 without white space at either end, and no line is empty but
// the ones between blocks.
void expect_clean_lines(const std::string& text, const std::string& label) {
    // These checks use EXPECT, so a text with several faults reports them together. The label
    // tells which input it came from.
    EXPECT_TRUE(unicode::is_valid_utf8(text)) << label;
    for (const std::string_view line : unicode::split_lines(text)) {
        // A line that trim would shorten has white space left at one end. An empty line equals its
        // trimmed form, so the gaps between blocks pass.
        EXPECT_EQ(unicode::trim(line), line) << label;
    }
    // One gap is two newlines. A third in a row would mean an empty block or an empty line inside
    // one.
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << label;
}

TEST(MainContent, LinesAreTrimmedAndValidOnHostileBytes) {
    // The first entry needs the s suffix: it holds a NUL byte, and a plain literal would be cut
    // off there when turned into a string. It also has bytes that can't occur in UTF-8 and a
    // three-byte character that lacks its last byte. The others bring Unicode spaces and line
    // separators, blocks with nothing visible in them, and 200,000 opening brackets in a row.
    const std::vector<std::string> markups = {
        "<p>\xFF\xFE broken \xE2\x82 bytes\0 and NUL</p>"s,
        "<pre>\t indented\r\n\xE2\x80\xA8 separated \xC2\x85 next\x0B tab\n</pre>",
        "<p>\xC2\xA0 no-break\xE2\x80\x83 spaces <br> \xE3\x80\x80 "
        "</p><table><tr><td>\xC2\xA0</td></tr></table>",
        "<ul><li> <li>\n<li>x</ul>",
        std::string(200000, '<') + "p>",
    };
    for (const std::string& markup : markups) {
        // The label is cut to 40 bytes because the last input is 200,002 bytes long. For shorter
        // inputs substr returns the whole string.
        expect_clean_lines(main_content_text(markup), markup.substr(0, 40));
        EXPECT_EQ(main_content_with_drops(markup).text, main_content_text(markup)) << markup.substr(0, 40);
    }
}

// Wraps inner in depth objects, each the value of the member "a": depth 2 gives {"a":{"a":inner}},
// and depth 0 gives inner alone. When inner is an object itself, it lies one level further down
// than depth says.
std::string deeply_nested_json(std::size_t depth, const std::string& inner) {
    std::string json;
    for (std::size_t i = 0; i < depth; ++i) {
        json += "{\"a\":";
    }
    json += inner;
    // As many closing braces as were opened, so the result is well formed if inner is, and a
    // failure to read it comes from its depth and not from a syntax error.
    json += std::string(depth, '}');
    return json;
}

TEST(MainContent, DeepJsonLdIsReadToItsBoundOnly) {
    // The same product is used at each depth, so only the nesting decides whether its description
    // is found.
    const std::string product = "{\"@type\": \"Product\", \"description\": \"Hidden gem.\"}";
    // Proves that the wrapping itself doesn't hide the product; without this line, the empty
    // results below could come from a reader that never looks inside "a".
    EXPECT_EQ(json_ld_descriptions(deeply_nested_json(10, product)), std::vector<std::string>{"Hidden gem."});
    // Below the bound nothing is read, however deep it goes; the parse neither recurses nor keeps a tree.
    EXPECT_TRUE(json_ld_descriptions(deeply_nested_json(MAX_JSON_LD_DEPTH, product)).empty());
    // A level costs six bytes, five to open and one to close, so this input is about 6 MB. A
    // parser that called itself for each level would be likely to run out of stack.
    EXPECT_TRUE(json_ld_descriptions(deeply_nested_json(1000000, product)).empty());
    // Arrays that are opened and never closed: the depth must be bounded before the end of the
    // input shows that it is malformed.
    EXPECT_TRUE(json_ld_descriptions(std::string(1000000, '[')).empty());
    // What ends before a fault is kept.
    EXPECT_EQ(json_ld_descriptions("[" + product + ", {\"@type\": \"Product\", \"description\": 5"),
              std::vector<std::string>{"Hidden gem."});

    // The same limit seen from a whole page: 200,000 levels in a script block add nothing, and the
    // paragraph after the block is still extracted.
    const std::string markup = page("<script type=\"application/ld+json\">" +
                                    deeply_nested_json(200000, product) + "</script><p>On the page.</p>");
    EXPECT_EQ(main_content_text(markup), "On the page.");
}

// The rise of the peak resident memory, in KiB, while `markup` is extracted with `scope`.
long peak_rise_of_extraction(const std::string& markup, TextScope scope) {
    // The peak of a process never falls again, so an earlier extraction would hide the cost of a
    // later one. Each measurement therefore runs in a child process.
    const long rise =
        testing::peak_rise_in_child([&] { extract_page(markup, "https://example.com/deep", scope); });
    // A negative value stands for a child that didn't finish its work. ASSERT can't be used here,
    // because it returns without a value and this function returns a long.
    EXPECT_GE(rise, 0) << "the child failed";
    return rise;
}

TEST(MainContent, JsonLdCostsMemoryInProportionToThePage) {
    // The argument is 8,388,608, large enough for an extra copy of the page to show in the
    // measurements.
    const std::string markup = testing::json_ld_under_arrays_page(8u << 20);
    // The baseline: the same markup in the other scope. Comparing with it, rather than with a
    // fixed number, lets the limit follow what parsing this page costs on the machine at hand.
    const long whole_page = peak_rise_of_extraction(markup, TextScope::WHOLE_PAGE);
    const long main_content = peak_rise_of_extraction(markup, TextScope::MAIN_CONTENT);
    // Reading the block takes a few copies of it (its text, the member name as the parser reads it and as
    // it is kept); a fixed allowance covers them and what the allocator holds back, which a sanitizer
    // makes many megabytes more. A copy per level of the nesting would need gigabytes.
    constexpr long ALLOWANCE_KIB = 96 * 1024;
    // The allowance is 98,304 KiB. With a whole-page rise of 40,000 KiB, for example, the main
    // content may take up to 178,304 KiB.
    EXPECT_LE(main_content, 2 * whole_page + ALLOWANCE_KIB) << "whole page: " << whole_page << " KiB";
}

// Twenty products go into the markup and sixteen into the expected text, numbers 0 to 15. The last
// four must be missing, which shows that reading stops at the limit and that the first ones win.
TEST(MainContent, AtMostSixteenJsonLdDescriptionsAreRead) {
    std::string products;
    std::string expected = "On the page.";
    for (int i = 0; i < 20; ++i) {
        // The number ends both words, so no description is part of another: "alpha1 beta1" doesn't
        // occur in "alpha10 beta10". A description already on the page is left out, and such an
        // overlap could blur the count.
        const std::string description = "alpha" + std::to_string(i) + " beta" + std::to_string(i);
        products +=
            (i == 0 ? "" : ",") + ("{\"@type\": \"Product\", \"description\": \"" + description + "\"}");
        // Descriptions follow the text of the page as blocks of their own, in the order of the
        // array, although the script stands before the paragraph.
        expected += i < 16 ? "\n\n" + description : "";
    }
    const std::string markup =
        page("<script type=\"application/ld+json\">[" + products + "]</script><p>On the page.</p>");
    EXPECT_EQ(main_content_text(markup), expected);
}

// The scope changes only the text. Title and images must be the same in both, even for an image
// inside the nav that the main text leaves out.
TEST(MainContent, ExtractPageTakesTitleAndImagesFromTheWholePage) {
    const std::string markup =
        "<html><head><title>Lamps</title></head><body><nav><img src=\"/nav.jpg\"></nav>"
        "<p>A <a href=\"/brass\">brass</a> lamp.</p><img src=\"/lamp.jpg\" alt=\"Lamp\"></body></html>";
    const std::string url = "https://example.com/lamps";
    // Called without a scope, to compare below with an explicit WHOLE_PAGE and so pin the default.
    const PageContent whole = extract_page(markup, url);
    const PageContent main = extract_page(markup, url, TextScope::MAIN_CONTENT);
    EXPECT_EQ(main.title, "Lamps");
    EXPECT_EQ(main.images, whole.images);
    // Two empty lists would be equal too, so the count makes sure that both images, the one in the
    // nav included, were found.
    ASSERT_EQ(main.images.size(), 2u);
    EXPECT_EQ(main.text, "A brass lamp.");
    EXPECT_EQ(main.text, main_content_text(markup));
    // The whole-page text starts with the title and puts the pieces around the link on lines of
    // their own, while the main content joins them into "A brass lamp."
    EXPECT_EQ(whole.text, "Lamps\nA\nbrass\nlamp.");
    const PageContent same = extract_page(markup, url, TextScope::WHOLE_PAGE);
    EXPECT_EQ(same.text, whole.text);
    EXPECT_EQ(same.title, whole.title);
    EXPECT_EQ(same.images, whole.images);
}

}  // namespace

}  // namespace vornquist
