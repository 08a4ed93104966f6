/*
 * Checks bound_markup, which trims markup before libxml2 parses it, in two ways. Some tests
 * compare trees: the same markup goes through HtmlDocument::parse, which applies the bounds, and
 * straight into libxml2, and the two serialised trees must match. Others pin the exact text that
 * bound_markup returns, and what extract_page still finds once a page exceeds MAX_ATTRIBUTES or
 * MAX_DEPTH. The caller lends bound_markup a storage string, which must live as long as the
 * returned view.
 */
#include "extraction/markup_bounds.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include "extraction/extraction.h"
#include "extraction/html.h"
#include "tests/support/html_tree.h"

namespace vornquist {
namespace {

using testing::attribute;
using testing::has_attribute;
using testing::HtmlDocument;
using testing::raw_links;

std::string repeated(std::size_t count, const std::string& piece) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Elements of `count` different names, each closed, then end tags of names no longer open.
std::string made_up_elements(std::size_t count) {
    std::string out = "<div>";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "t" + std::to_string(i);
        out += "<" + name + " n=" + name + ">" + name + "</" + name + ">";
    }
    return out + "</t1></t2></div>";
}

std::string serialised(xmlDoc* document) {
    xmlChar* text = nullptr;
    int size = 0;
    // libxml2 allocates the buffer behind text, so the bytes are copied into a std::string first
    // and the buffer is released with xmlFree afterwards.
    htmlDocDumpMemory(document, &text, &size);
    std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return out;
}

// The tree libxml2 builds from the markup as it stands, without the bounds.
std::string unbounded_tree(const std::string& markup) {
    // XML_PARSE_HUGE lifts the parser's built-in limits, so that deep test pages give a whole tree
    // to compare with. HTML_PARSE_IGNORE_ENC keeps a charset declared in the markup from
    // overriding the UTF-8 passed below.
    constexpr int OPTIONS = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                            HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> document(
        htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8", OPTIONS),
        xmlFreeDoc);
    return serialised(document.get());
}

std::string bounded_tree(const std::string& markup) {
    const HtmlDocument document = HtmlDocument::parse(markup);
    // The cast needs root() to be the document node itself, not the html element: libxml2 gives
    // xmlDoc and xmlNode the same leading fields, but the dump needs a real xmlDoc.
    return serialised(reinterpret_cast<xmlDoc*>(document.root()));
}

TEST(MarkupBounds, PagesWithinTheBoundsParseToTheSameTree) {
    struct Case {
        std::string name;
        std::string markup;
        bool unchanged;  // whether the markup passes through as it is
    };
    const std::vector<Case> cases = {
        {"well-formed page",
         "<!DOCTYPE html><html><head><title>T</title><style>p > a {}</style></head><body><div id=\"a\">"
         "<p>one <a href='/x'>link</a></p><img src=/i.jpg alt=\"a > b\"><br/><input "
         "disabled></div></body></html>",
         true},
        {"paragraphs, list items, cells and options left open",
         "<div><p>one<p>two<ul><li>a<li>b</ul><table><tr><td>1<td>2<tr><th>3</table><dl><dt>a<dd>b<dt>c</dl>"
         "<select><option>1<option>2</select></div>",
         true},
        {"markup-like text in comments and scripts",
         "<p>a<!-- </div> <b> --><script>if (a</b) {}</div>"
         "</script><STYLE>b</i>{}</style>b</p>",
         true},
        {"end tags that close nothing", "<div><p>a</span>b</x-y></p></div></p>tail</html></body>", false},
        {"end tag held back by a higher-ranking element", "<b><div>x</b>y</div></b>z", false},
        {"end tag closing lower-ranking elements", "<div><span><i>a</div>b</span>c</i>", false},
        {"second body start", "<html><body>a<body class=x>b</body>c</body></html>d", false},
        {"a \"<\" as text just before end tags that close nothing", "<</b>c<p>x <</span>y <</div>z</p>",
         true},
        {"the paragraph the parser opens for text outside every element",
         "x<b>y</p>z<ul><li>a</p>b</li></ul>c<html>d</p>e", false},
        {"end tags of the html and body the parser opened itself",
         "<div>tail</html></body><b>x</b><p>a</body>c<html><div>d</body><span>e</span></html>f", false},
        {"start tags that close open elements as the parser pairs them, odd pairs included",
         "<dl><dd>a<dd>b</dd>c</dd>d</dl><table><tr><td>a<thead><tr><td>b</td></tr></thead></td>c</tr>"
         "</table><h1>x<p>y</h1>z</p><ul><li>a<ol><li>b</ol></li></ul>c</ul>",
         false},
        {"\"<_\" and \"<:\" as text, not as tags", "<div><_</div><span></div></span>c<:b>d</div>", false},
        {"\"<?\" without a target name, which the parser drops, reading on",
         "<?<script>i</l></script><?9x?>c</b><?x <b>d</b>e</b>", false},
        {"end tags where a script's or a style's text starts, read as end tags",
         "<div><script></div><p</script></p>s<div><style></b></div>t</style>u</div>v", false},
        {"a style read on after an end tag that only begins with its name",
         "<style>a</styles>b</dl></style><p>c", true},
        {"thousands of made-up element names", made_up_elements(6000), false},
        {"deep nesting and many stray end tags",
         repeated(300, "<div>") + "<p>bottom" + repeated(50, "</span></td>") + repeated(300, "</div>") +
             "after",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string storage;
        const std::string_view bounded = bound_markup(c.markup, storage);
        // Compares addresses, not text: a view that starts at the input's own first byte means
        // nothing was copied. An equal copy would fail a case marked unchanged.
        EXPECT_EQ(bounded.data() == c.markup.data(), c.unchanged);
        // Holds for rewritten markup too: what the bounds drop must be what the parser would have
        // ignored anyway.
        EXPECT_EQ(bounded_tree(c.markup), unbounded_tree(c.markup));
    }
}

// An end tag of the outer element after the inner one starts, then one of the inner: whether the
// parser closed the outer element at the inner start tag decides which of the two closes anything, and
// the bounds drop the one they think closes nothing.
TEST(MarkupBounds, StartTagsCloseOpenElementsAsTheParserPairsThem) {
    // The 59 names give 3481 ordered pairs, each name with itself among them.
    const std::vector<std::string> names = {
        "a",      "abbr",     "address",  "b",       "big",   "blockquote", "button",   "caption",
        "center", "code",     "colgroup", "dd",      "dir",   "div",        "dl",       "dt",
        "em",     "fieldset", "font",     "form",    "h1",    "h3",         "i",        "iframe",
        "label",  "legend",   "li",       "listing", "map",   "menu",       "noscript", "object",
        "ol",     "optgroup", "option",   "p",       "pre",   "q",          "s",        "select",
        "small",  "span",     "strike",   "strong",  "table", "tbody",      "td",       "textarea",
        "tfoot",  "th",       "thead",    "title",   "tr",    "tt",         "u",        "ul",
        "xmp",    "section",  "x-y"};
    for (const std::string& outer : names) {
        for (const std::string& inner : names) {
            // For outer p and inner div, the end tag of p comes first, then x, the end tag of div,
            // and y. The letters x, y and z follow one end tag each, so an end tag wrongly dropped
            // or kept can show as a letter in another place in the tree.
            const std::string markup =
                "<body><div><" + outer + "><" + inner + "></" + outer + ">x</" + inner + ">y</div>z";
            ASSERT_EQ(bounded_tree(markup), unbounded_tree(markup)) << markup;
        }
    }
}

TEST(MarkupBounds, StrayEndTagsAreDroppedBeforeParsing) {
    std::string storage;
    EXPECT_EQ(bound_markup("<div><p>a</span>b</p></div></p>c", storage), "<div><p>ab</p></div>c");
    // The first end tag of b cannot reach past the open div and goes; the second, after div has
    // closed, still closes b and stays.
    EXPECT_EQ(bound_markup("<b><div>x</b>y</div></b>z", storage), "<b><div>xy</div></b>z");
    // The second body start goes with its class, and so does the first body end tag: c still lies
    // inside the body that the last one closes.
    EXPECT_EQ(bound_markup("<body>a<body class=x>b</body>c</body>", storage), "<body>abc</body>");
}

TEST(MarkupBounds, BeyondTheAttributeBoundOnlyWhatThisProgramReadsStays) {
    std::string attributes = " ALT=early";
    // Runs to a104 when MAX_ATTRIBUTES is 100: ALT and a1 to a99 fill the hundred places, and a100
    // to a104 are surplus. The names checked below are written for that value and must change with
    // it.
    for (std::size_t i = 1; i < MAX_ATTRIBUTES + 5; ++i) {
        // Even-numbered attributes carry a quoted value with a closing bracket in it, which must
        // not be taken for the end of the tag.
        attributes += " a" + std::to_string(i) + (i % 2 == 0 ? "=\"v>\"" : "");
    }
    // Past the bound: the first src stays, a second alt and a second src go.
    attributes += " Src=/late.jpg alt=late a200 src=/later.jpg a201";
    const std::string markup = "<p" + attributes + ">text</p><img" + attributes + "/>";
    std::string storage;
    const std::string bounded(bound_markup(markup, storage));
    EXPECT_NE(bounded.find(" a99 Src=/late.jpg >text</p>"), std::string::npos) << bounded.substr(0, 2000);
    EXPECT_NE(bounded.find(" a99 Src=/late.jpg />"), std::string::npos);
    // The word "late" alone would not do here, since the src that stays contains it; "later"
    // occurs only in the second src.
    for (const std::string gone : {"a100", "alt=late", "later", "a201"}) {
        EXPECT_EQ(bounded.find(gone), std::string::npos) << gone;
    }

    const HtmlDocument document = HtmlDocument::parse(markup);
    const xmlNode* paragraph = document.first_element("p");
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(attribute(paragraph, "a98"), "v>");
    EXPECT_TRUE(has_attribute(paragraph, "a99"));
    EXPECT_FALSE(has_attribute(paragraph, "a100"));
    const PageContent content = extract_page(markup, "https://example.com/");
    EXPECT_EQ(content.text, "text");
    // The image is found only because the late src was kept. Its alt is "early" because ALT in
    // capitals counts as the first alt.
    EXPECT_EQ(
        content.images,
        (std::vector<ImageCandidate>{{"https://example.com/late.jpg", "early", "https://example.com/"}}));
}

TEST(MarkupBounds, ElementsBeyondTheDepthBoundCloseThemselves) {
    const std::string markup = repeated(MAX_DEPTH + 10, "<div class=d>") + "<a href=/deep>x</a><p>y</p>" +
                               repeated(MAX_DEPTH + 10, "</div>") + "<p>after</p>";
    std::string storage;
    const std::string_view bounded = bound_markup(markup, storage);
    // Beyond the bound, start tags become self-closing and their end tags go, while text and
    // attributes stay: x and y now follow the elements that held them.
    EXPECT_NE(bounded.find("<div class=d /><div class=d /><a href=/deep />x<p />y"), std::string::npos);

    const PageContent content = extract_page(markup, "https://example.com/");
    EXPECT_EQ(content.text, "x\ny\nafter");
    EXPECT_EQ(raw_links(HtmlDocument::parse(markup)), std::vector<std::string>{"/deep"});
}

// A tag that the markup ends inside carries its surplus attributes to the very end. Too deep, the whole
// tag goes, and its cuts must not go on top of that: each edit of the markup starts at or after the end
// of the one before (bound_markup throws otherwise).
TEST(MarkupBounds, AnUnfinishedTagTooDeepGoesWholeSurplusAndAll) {
    std::string kept;
    for (std::size_t i = 0; i < MAX_ATTRIBUTES; ++i) {
        kept += " a" + std::to_string(i);
    }
    std::string surplus;
    for (std::size_t i = MAX_ATTRIBUTES; i < MAX_ATTRIBUTES + 20; ++i) {
        surplus += " a" + std::to_string(i);
    }
    // Uses up the whole depth, so that the p after it is the first element too deep.
    const std::string deep = repeated(MAX_DEPTH, "<div>");
    std::string storage;
    EXPECT_EQ(bound_markup(deep + "<p" + kept + surplus + " href=/x a999", storage), deep);
    // At an allowed depth the same tag stays unfinished and loses only the surplus: href is kept
    // as one the program reads, a999 goes, and the space before it remains.
    EXPECT_EQ(bound_markup("<div><p" + kept + surplus + " href=/x a999", storage),
              "<div><p" + kept + " href=/x ");
}

}  // namespace
}  // namespace vornquist
