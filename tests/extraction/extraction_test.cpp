/*
 * Checks page extraction by holding two independent routes against each other: the one-pass
 * readers extract_page and page_links, and helpers that walk a complete parsed tree. The shared
 * check expect_same_as_tree runs both routes on the same markup and compares title, text, images
 * and links. Tables of fixed results stand beside it, because agreement alone would not reveal a
 * mistake that both routes make. Random markup, very deep nesting and invalid bytes then cover
 * inputs that nobody would write by hand. Failure output for image lists depends on PrintTo
 * standing in the namespace of ImageCandidate, where GoogleTest finds it by argument-dependent
 * lookup.
 */
#include "extraction/extraction.h"

#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.h"
#include "extraction/html.h"
#include "tests/support/html_tree.h"

namespace vornquist {

// Readable failure output for candidate lists.
void PrintTo(const ImageCandidate& image, std::ostream* out) {
    *out << "{" << image.url << " | " << image.alt << " | " << image.page_url << "}";
}

namespace {

using testing::attribute;
using testing::document_title;
using testing::has_attribute;
using testing::HtmlDocument;
using testing::image_candidates;
using testing::node_text;
using testing::raw_links;

// Serves as the base for relative addresses and as the expected title of pages without one. Its
// directory matters: "a.jpg" resolves to /shop/a.jpg, while "/a.jpg" resolves to the root of the
// host.
const std::string PAGE = "https://example.com/shop/page.html";

ImageCandidate candidate(const std::string& url, const std::string& alt = "") {
    return ImageCandidate{url, alt, PAGE};
}

// Wraps inner in depth levels of div. The opening tags take 5 bytes and the closing tags 6, hence
// the 11 bytes reserved for each level. It builds the string with loops, so its own stack use does
// not grow with depth.
std::string nested(std::size_t depth, const std::string& inner) {
    std::string markup;
    markup.reserve(depth * 11 + inner.size());
    for (std::size_t i = 0; i < depth; ++i) {
        markup += "<div>";
    }
    markup += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        markup += "</div>";
    }
    return markup;
}

TEST(HtmlDocument, QueriesAttributesAndText) {
    HtmlDocument document = HtmlDocument::parse(
        "<HTML><BODY><P ID=one CLASS=\"a&amp;b\" hidden>x<!-- comment --><B>bold</B> <?pi x?>tail</P>"
        "<p>second</p><script>var s = '<p>not a tag</p>';</script></BODY></HTML>");

    // The markup is written in capitals and queried in lower case, so these lookups also rely on
    // the parser folding tag and attribute names.
    const xmlNode* p = document.first_element("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(attribute(p, "id"), "one");
    EXPECT_EQ(attribute(p, "class"), "a&b");
    EXPECT_EQ(attribute(p, "title"), "");
    EXPECT_TRUE(has_attribute(p, "hidden"));
    // The value is empty both for an attribute written without a value and for a missing one, as
    // with title above. Only has_attribute tells the two apart.
    EXPECT_EQ(attribute(p, "hidden"), "");
    EXPECT_FALSE(has_attribute(p, "title"));
    EXPECT_EQ(document.first_element("table"), nullptr);

    // Character data only, comments and processing instructions left out.
    EXPECT_EQ(node_text(p, "|", false), "x|bold| |tail");
    // The flag drops the piece that is nothing but a blank, the one between </B> and the
    // processing instruction. That instruction also splits the text around it, which is why "tail"
    // is a piece of its own.
    EXPECT_EQ(node_text(p, "|", true), "x|bold|tail");
    EXPECT_EQ(node_text(document.root(), " ", true), "x bold tail second var s = '<p>not a tag</p>';");

    // The names are given as b, p but the result follows the document: the first p, the b inside
    // it, then the second p.
    const std::vector<xmlNode*> found = document.elements({"b", "p"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], p);
    EXPECT_EQ(node_text(found[1], "", false), "bold");
    EXPECT_EQ(node_text(found[2], "", false), "second");

    // The b lies inside the first p, so one match contains another. Removal has to cope with a
    // listed element whose ancestor is also going. The node pointers taken above are not used
    // after this call.
    document.remove_elements({"p", "b"});
    EXPECT_TRUE(document.elements({"p", "b"}).empty());
    EXPECT_NE(document.first_element("script"), nullptr);
}

TEST(HtmlDocument, EmptyMarkupGivesAnEmptyDocument) {
    HtmlDocument document = HtmlDocument::parse("");
    EXPECT_EQ(document.first_element("title"), nullptr);
    // An empty document must still have a root that can be passed on, and the removal below has to
    // accept a tree without matches.
    EXPECT_EQ(node_text(document.root(), " ", false), "");
    EXPECT_EQ(document_title(document), std::nullopt);
    document.remove_elements({"p"});
}

TEST(HtmlDocument, MetaCharsetDoesNotRedecodeUtf8) {
    // The two bytes C3 A9 are already é in UTF-8. Obeying the charset in the meta element would
    // read them as two Latin-1 characters and garble the title.
    const HtmlDocument document = HtmlDocument::parse(
        "<html><head><meta charset=\"iso-8859-1\"><title>Caf\xC3\xA9</title></head></html>");
    EXPECT_EQ(document_title(document), "Caf\xC3\xA9");
}

// The same extraction done on the whole tree, step by step: the reference for the one-pass reader.
PageContent extract_with_tree(const std::string& markup) {
    HtmlDocument document = HtmlDocument::parse(markup);
    PageContent content;
    // Title and images are read before the removal below, since both may lie in elements that it
    // takes out: a title inside svg counts, and so does an image inside nav.
    content.title = document_title(document).value_or(PAGE);
    content.images = image_candidates(document, PAGE);
    document.remove_elements({"script", "style", "noscript", "svg", "header", "footer", "nav", "aside"});
    // Each run of text in the tree becomes a piece, and the line feed between pieces makes inline
    // elements break lines too. Splitting afterwards also breaks at the boundaries found inside a
    // piece.
    const std::string pieces = node_text(document.root(), "\n", false);
    for (const std::string_view line : unicode::split_lines(pieces)) {
        const std::string_view trimmed = unicode::trim(line);
        if (!trimmed.empty()) {
            // The separator is written before each line but the first, so dropped blank lines
            // leave neither empty lines nor a trailing line feed.
            content.text += content.text.empty() ? "" : "\n";
            content.text += trimmed;
        }
    }
    return content;
}

// Compares both one-pass readers with the tree. It uses EXPECT checks without stopping, so a
// single run shows which of the five results differ. The label is what identifies the markup in
// the output.
void expect_same_as_tree(const std::string& markup, const std::string& label) {
    const PageContent streamed = extract_page(markup, PAGE);
    const PageContent reference = extract_with_tree(markup);
    EXPECT_EQ(streamed.title, reference.title) << label;
    EXPECT_EQ(streamed.text, reference.text) << label;
    EXPECT_EQ(streamed.images, reference.images) << label;

    const PageLinks links = page_links(markup);
    // The markup is parsed again because extract_with_tree has removed elements from its own
    // document, and links inside nav or footer still count here. The title stays optional in this
    // comparison, so a missing title is told apart from an empty one, which the fallback to the
    // page address cannot show as directly.
    const HtmlDocument document = HtmlDocument::parse(markup);
    EXPECT_EQ(links.title, document_title(document)) << label;
    EXPECT_EQ(links.links, raw_links(document)) << label;
}

// Markup made of pieces that stress the parser's repairs: misplaced and unclosed structure, content
// after the end of the document, raw-text elements, comments, stray bytes.
std::string random_markup(std::mt19937& random, int pieces) {
    using namespace std::string_literals;
    // clang-format off
    static const std::vector<std::string> TOKENS = {
        "<html>", "</html>", "<head>", "</head>", "<body>", "</body>", "<title>", "</title>", "<p>", "</p>",
        "<div>", "</div>", "<nav>", "</nav>", "<header>", "</header>", "<aside>", "<footer>", "<script>",
        "</script>", "<style>", "</style>", "<svg>", "</svg>", "<noscript>", "</noscript>", "<picture>",
        "</picture>", "<source srcset=\"s.jpg 10w, t.jpg 20w\">", "<source src=\"v.mp4\">",
        "<img src=\"i.jpg\" alt=\" Alt \">", "<img data-src=\"/d.png\">", "<!-- note -->", "<?pi x?>",
        "<!DOCTYPE html>", "<table>", "<td>", "<tr>", "<li>", "<ul>", "<a href=\"/l\">", "</a>", "<b>",
        "</b>", "text ", " more", "\n", "\r\n", "\xC2\xA0", "&amp;", "&#x2028;", "&#12;", "&bogus;",
        "<![CDATA[x]]>", "<input checked>", "<textarea>", "<select><option>", "<html lang=en>",
        "<frameset>", "<meta charset=latin1>", "\xC3\xA9", "\xE2\x80", "\xFF", "\0"s, "\x0B", "<", ">",
        "\"", "=", "</", "<br/>", "<p/>"};
    // clang-format on
    std::uniform_int_distribution<std::size_t> token(0, TOKENS.size() - 1);
    std::string markup;
    for (int i = 0; i < pieces; ++i) {
        // The zero byte among the pieces needs its s suffix: a plain "\0" would turn into an empty
        // string. Pieces are drawn independently, so tags may close in the wrong order or never.
        markup += TOKENS[token(random)];
    }
    return markup;
}

TEST(Extraction, OnePassReaderMatchesTheTree) {
    // Each entry holds one kind of repair or split: content after </html>, a second html tag,
    // nested titles, a picture cut off by </nav>, and names with a colon, whose prefixes both
    // routes must treat alike. The runs of thousands of characters matter because a parser may
    // deliver long text in several chunks, which have to count as one piece.
    const std::vector<std::string> markups = {
        "<p>a</p></body></html><p>after the end</p>tail text",
        "<!-- first --><html><body><p>x</p></body></html><!-- last --><img src=\"late.jpg\">late",
        "<html><body><p>x<html lang=\"en\" class=\"moved\"><p>y</p>",
        "<title>a<title>b</title>c</title><p>d",
        "<nav><picture><source srcset=\"n.jpg\"></nav><source srcset=\"m.jpg\"></picture>",
        "<p>split &amp; joined by entities &eacute; &#x41; into one piece</p>",
        "<script>" + std::string(5000, 'x') + "</script><style>" + std::string(3000, 'y') + "</style>z",
        "<p>" + std::string(4000, 'w') + "\n" + std::string(3000, 'v') + "</p>",
        "<table><tr><td>one<td>two</table><ul><li>three<li>four</ul><select><option>five</select>",
        "text<!-- c -->more<?pi?>and<![CDATA[cd]]>end",
        "<x:title>T</x:title><o:p>kept</o:p><b:nav>gone</b:nav><svg:a href=/s>s</svg:a><v:img src=v.jpg>"
        "<a:b:a href=/n>n</a:b:a><a: href=/e>e</a:>",
    };
    for (const std::string& markup : markups) {
        expect_same_as_tree(markup, markup);
    }
    std::mt19937 random(7);
    // The seed is fixed, so one standard library repeats the same 400 rounds. Another may map the
    // same generator output to different pieces, because the standard leaves the algorithm of
    // uniform_int_distribution open. A round number therefore identifies markup only within one
    // build environment.
    for (int round = 0; round < 400; ++round) {
        const std::string markup = random_markup(random, 80);
        expect_same_as_tree(markup, "round " + std::to_string(round));
        // Stops after the first failing round, so that one broken rule does not print hundreds of
        // long mismatches. HasFailure covers the whole test, so a failure among the fixed entries
        // ends this loop after its first round as well.
        if (HasFailure()) {
            break;
        }
    }
}

TEST(HtmlDocument, EventsCarryTheTreesAttributesAndPassOnFailures) {
    struct Recorder : HtmlEvents {
        std::vector<std::string> seen;
        void start_element(std::string_view name, const HtmlAttributes& attributes) override {
            if (name == "input") {
                // Packs the value of checked, the value of value, and the presence of value and
                // name into one string. The expected "checked||has|lacks" thus reads: checked
                // carries its own name as value, value is present but empty, and name is absent.
                seen.push_back(std::string(attributes.value("checked")) + "|" +
                               std::string(attributes.value("value")) + "|" +
                               (attributes.has("value") ? "has" : "lacks") + "|" +
                               (attributes.has("name") ? "has" : "lacks"));
            }
        }
        void end_element() override {}
        void text(std::string_view) override {}
    } recorder;
    const std::string markup = "<input checked value>";
    parse_events(markup, recorder);
    const HtmlDocument document = HtmlDocument::parse(markup);
    const xmlNode* input = document.first_element("input");
    // The tree gives the bare checked attribute its own name as value, and the event route has to
    // report the same.
    EXPECT_EQ(attribute(input, "checked"), "checked");
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"checked||has|lacks"});

    struct Thrower : HtmlEvents {
        int started = 0;
        // Throws at the third element. The parser adds html and body itself, so the third start is
        // the first p of the markup.
        void start_element(std::string_view, const HtmlAttributes&) override {
            if (++started == 3) {
                throw std::runtime_error("stop here");
            }
        }
        void end_element() override {}
        void text(std::string_view) override {}
    } thrower;
    // An exception thrown in a handler has to reach the caller of parse_events, and the parse has
    // to end there. The counter below would exceed 3 if the later p elements were still reported.
    EXPECT_THROW(parse_events("<p>a</p><p>b</p><p>c</p>", thrower), std::runtime_error);
    EXPECT_EQ(thrower.started, 3);  // html, body, the first p: nothing after the failure
}

TEST(Extraction, Titles) {
    struct Case {
        std::string markup;
        std::string title;
    };
    // A title is trimmed and its pieces are joined by single blanks, but blanks inside one piece
    // stay: "  Plain  title " keeps its double blank. An empty or blank title gives an empty
    // string, and only a page without a title element falls back to the address. With several
    // titles the first one counts, even inside svg.
    const std::vector<Case> cases = {
        {"<title>  Plain  title </title>", "Plain  title"},
        {"<html><head><title></title></head><body><p>text</p></body></html>", ""},
        {"<title>   </title>", ""},
        {"<p>No title here</p>", PAGE},
        {"", PAGE},
        {"<title> Pieces <b> joined </b>\n by <i>blanks</i> </title>", "Pieces joined by blanks"},
        {"<title>Line\nbreak inside</title>", "Line\nbreak inside"},
        {"<title>First</title><title>Second</title>", "First"},
        {"<body><svg><title>Inside svg</title></svg></body>", "Inside svg"},
        {"<title>A &amp; B &eacute;</title>", "A & B \xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_page(c.markup, PAGE).title, c.title) << c.markup;
        expect_same_as_tree(c.markup, c.markup);
    }
}

TEST(Extraction, TextLines) {
    struct Case {
        std::string markup;
        std::string text;
    };
    // A line ends wherever a piece of text ends, so the link in the first row gives three lines.
    // Lines are trimmed, including no-break spaces, and blank ones vanish, while blanks within a
    // line stay. The text of the title is part of the page text, as "Shop" shows. In the textarea
    // row the tags inside count as markup, and the noscript text is left out.
    const std::vector<Case> cases = {
        {"<p>Read the <a href=\"/m\">manual</a> today.</p>", "Read the\nmanual\ntoday."},
        {"<title>Shop</title><h1> Welcome </h1>\n\n  <p>Hello</p>", "Shop\nWelcome\nHello"},
        {"<p>a\nb\rc\r\nd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\xE2\x80\xA8k\xE2\x80\xA9l</p>",
         "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl"},
        {"<p>\xC2\xA0 no-break &nbsp;</p><p>\t tabs\t</p>", "no-break\ntabs"},
        {"<p>inner  spaces   stay</p>", "inner  spaces   stay"},
        {"<p>one</p>\n\n\n<p>\n\n</p><p>two</p>", "one\ntwo"},
        {"<p>&lt;b&gt; &amp; &#x1F600;</p>", "<b> & \xF0\x9F\x98\x80"},
        {"<textarea><b>bold</b> area</textarea><noscript>n</noscript>", "bold\narea"},
        {"<!-- comment --><p>visible</p>", "visible"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_page(c.markup, PAGE).text, c.text) << c.markup;
        expect_same_as_tree(c.markup, c.markup);
    }
}

TEST(Extraction, FurnitureIsRemovedButItsImagesCount) {
    // Places text in every kind of removed element, once with a nav nested inside the main part,
    // so that the text after it shows that reading resumes at the right depth.
    const std::string markup =
        "<html><head><style>p { color: red }</style><script>var x = 1;</script></head><body>"
        "<header>Site header</header>"
        "<nav><a href=\"/\">Home</a><img src=\"/img/nav-photo.jpg\" alt=\" Nav photo \"></nav>"
        "<aside>Aside text</aside><svg><text>Vector</text></svg>"
        "<noscript><img src=\"/img/fallback.jpg\"><p>Enable scripts</p></noscript>"
        "<main><p>Main text</p><section><nav><p>Nested nav</p></nav><p>After</p></section></main>"
        "<footer><p>Footer <b>text</b></p></footer></body></html>";
    const PageContent content = extract_page(markup, PAGE);
    EXPECT_EQ(content.title, PAGE);
    EXPECT_EQ(content.text, "Main text\nAfter");
    // Both images come from removed elements, nav and noscript, in document order. The first alt
    // text is trimmed, and the second image has none, which gives an empty string.
    EXPECT_EQ(content.images, (std::vector<ImageCandidate>{
                                  candidate("https://example.com/img/nav-photo.jpg", "Nav photo"),
                                  candidate("https://example.com/img/fallback.jpg"),
                              }));
}

TEST(Extraction, ImageCandidates) {
    struct Case {
        std::string name;
        std::string markup;
        std::vector<ImageCandidate> expected;
    };
    // Duplicates are judged after resolution: "/a.jpg" and its absolute form are one image, while
    // "a.jpg" lies under /shop/ and is another. Ignore words match anywhere, so "silicone" is
    // dropped for the "icon" in it. The prefix test sees the untrimmed value: " #top" gets past it
    // and resolves to the page address with a fragment, whereas " data:x.jpg" gets past it too but
    // does not end up as an http(s) address. A source counts at any depth inside picture, but not
    // in video or on its own.
    const std::vector<Case> cases = {
        {"same address twice gives one",
         "<img src=\"/a.jpg\" data-src=\"https://example.com/a.jpg\" alt=\"A\"><img src=\"a.jpg\" alt=\"B\">",
         {candidate("https://example.com/a.jpg", "A"), candidate("https://example.com/shop/a.jpg", "B")}},
        {"every offered attribute in order",
         "<img src=\"1.jpg\" data-src=\"2.jpg\" data-lazy-src=\"3.jpg\" data-original=\"4.jpg\" "
         "data-image=\"5.jpg\" srcset=\"6a.jpg 100w, 6b.jpg 300w\" data-srcset=\"7.jpg 2x\">",
         {candidate("https://example.com/shop/1.jpg"), candidate("https://example.com/shop/2.jpg"),
          candidate("https://example.com/shop/3.jpg"), candidate("https://example.com/shop/4.jpg"),
          candidate("https://example.com/shop/5.jpg"), candidate("https://example.com/shop/6b.jpg"),
          candidate("https://example.com/shop/7.jpg")}},
        {"ignore words match inside words, in the address or the alt text",
         "<img src=\"/silicone-seal.jpg\"><img src=\"/x.jpg\" alt=\"Company LOGO\">"
         "<img src=\"/Sprites/a.png\"><img src=\"/ok.jpg\" alt=\"Avatars\"><img src=\"/fine.jpg\">",
         {candidate("https://example.com/fine.jpg")}},
        {"data, javascript and fragment values are skipped before trimming",
         "<img src=\"data:image/png;base64,AAAA\"><img src=\"javascript:void(0)\"><img src=\"#top\">"
         "<img src=\" data:x.jpg\"><img src=\"Data:y.jpg\"><img src=\" #top\">",
         {candidate("https://example.com/shop/page.html#top")}},
        {"relative and absolute resolution, other schemes dropped",
         "<img src=\"../up.jpg\"><img src=\"//cdn.example.net/c.jpg\"><img src=\"HTTP://Other.org/o.jpg\">"
         "<img src=\"ftp://example.com/f.jpg\"><img src=\"mailto:someone@example.com\">"
         "<img src=\"?v=2\">",
         {candidate("https://example.com/up.jpg"), candidate("https://cdn.example.net/c.jpg"),
          candidate("HTTP://Other.org/o.jpg"), candidate("https://example.com/shop/page.html?v=2")}},
        {"an http(s) address without a host is no image to fetch",
         "<img src=\"http:a.jpg\"><img src=\"https:/b.jpg\"><img src=\"http:///c.jpg\"><img src=\"HTTP:\">"
         "<img src=\"d.jpg\">",
         {candidate("https://example.com/shop/d.jpg")}},
        {"value and alt are trimmed, the first alt wins",
         "<img src=\"  spaced.jpg \n\" alt=\"  Red chair \"><img data-src=\"spaced.jpg\" alt=\"other\">",
         {candidate("https://example.com/shop/spaced.jpg", "Red chair")}},
        {"picture sources count, bare sources do not",
         "<picture><source srcset=\"p-small.jpg 480w, p-large.jpg 1200w\"><source src=\"p-src.jpg\">"
         "<img src=\"p-img.jpg\" alt=\"Pic\"></picture>"
         "<video><source src=\"movie.mp4\"></video><source src=\"loose.jpg\">"
         "<picture><div><span><source data-src=\"deep.jpg\"></span></div></picture><source "
         "src=\"after.jpg\">",
         {candidate("https://example.com/shop/p-large.jpg"), candidate("https://example.com/shop/p-src.jpg"),
          candidate("https://example.com/shop/p-img.jpg", "Pic"),
          candidate("https://example.com/shop/deep.jpg")}},
        {"an unresolvable authority is skipped, not fatal",
         "<img src=\"http://[broken/x.jpg\"><img src=\"//bad]host/y.jpg\"><img src=\"good.jpg\">",
         {candidate("https://example.com/shop/good.jpg")}},
        {"character references in attributes are decoded",
         "<img src=\"a.jpg?x=1&amp;y=2\" alt=\"Caf&eacute;\">",
         {candidate("https://example.com/shop/a.jpg?x=1&y=2", "Caf\xC3\xA9")}},
    };
    for (const Case& c : cases) {
        // The tree helper and the one-pass reader are held to the same list, so a failure shows
        // which of them departs from it.
        const HtmlDocument document = HtmlDocument::parse(c.markup);
        EXPECT_EQ(image_candidates(document, PAGE), c.expected) << c.name;
        EXPECT_EQ(extract_page(c.markup, PAGE).images, c.expected) << c.name;
    }
}

TEST(Extraction, BestSrcset) {
    struct Case {
        std::string srcset;
        std::string best;
    };
    // The largest width wins, and equal ones are settled by the greater address, not by position:
    // c.jpg beats b.jpg and a.jpg at 500w. Malformed widths such as "12W" or "1.5w" count as none,
    // so w.jpg wins by address. The huge widths must be compared digit by digit: capped at a
    // common maximum they would tie, and n.jpg would win. Leading zeros must not add to the
    // length, or 000...9 would beat 10. A comma splits even inside an address, which leaves "2" as
    // the candidate with 400w.
    const std::vector<Case> cases = {
        {"small.jpg 480w, large.jpg 1200w, medium.jpg 800w", "large.jpg"},
        {"b.jpg 500w, c.jpg 500w, a.jpg 500w", "c.jpg"},
        {"x1.jpg 1x, x3.jpg 3x, x2.jpg 2x", "x3.jpg"},
        {"plain.jpg", "plain.jpg"},
        {"zz.jpg 2x, aa.jpg 1w", "aa.jpg"},
        {"n.jpg 99999999999999999999999999w, m.jpg 100000000000000000000000000w", "m.jpg"},
        {"lead.jpg 0000000000000000000000000000000009w, ten.jpg 10w", "ten.jpg"},
        {"z.jpg 0w, a.jpg 000w", "z.jpg"},
        {"w.jpg w, v.jpg 12W, u.jpg 1.5w, t.jpg -3w", "w.jpg"},
        {"  spaced.jpg \t 640w  ,, ,  other.jpg   320w ", "spaced.jpg"},
        {"a.jpg 100w extra 200w, b.jpg 150w", "a.jpg"},
        {"img.jpg?w=1,2 400w", "2"},
        {"", ""},
        {" , ,, ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(best_srcset(c.srcset), c.best) << c.srcset;
    }
}

TEST(Extraction, RawLinks) {
    // An a element needs an href to count, though an empty one falls back to src: "/from-src" is
    // taken, "/src-without-href" is not. A source offers its src, but a non-empty href wins over
    // it. Values stay as written, so the blanks in " /spaced " survive, and link elements are not
    // read.
    const std::string markup =
        "<a href=\"/one\">1</a><a>no href</a><a href=\"\">empty</a><a href=\"\" src=\"/from-src\">s</a>"
        "<a src=\"/src-without-href\">x</a><video><source src=\"/clip.mp4\"></video><source src=\"\">"
        "<source href=\"/href-wins\" src=\"/ignored\"><source srcset=\"/no-src.jpg\">"
        "<link href=\"/style.css\"><A HREF=\"mailto:x@example.com\">m</A><a href=\" /spaced \">s</a>";
    const std::vector<std::string> expected = {
        "/one", "/from-src", "/clip.mp4", "/href-wins", "mailto:x@example.com", " /spaced "};
    EXPECT_EQ(raw_links(HtmlDocument::parse(markup)), expected);
    EXPECT_EQ(page_links(markup).links, expected);
    EXPECT_EQ(page_links(markup).title, std::nullopt);
}

TEST(Extraction, DeepNestingKeepsTheBottomText) {
    const std::string markup =
        "<title>Deep</title>" +
        nested(100000, "<p>bottom text</p><img src=\"/deep.jpg\"><a href=\"/deep\">x</a>") + "<p>after</p>";
    // With 100000 levels, code that calls itself once per level could exhaust the stack. The text,
    // image and link sit at the very bottom, so they are found only if the whole depth is read.
    // The final paragraph shows that reading goes on correctly after all the closing tags.
    const PageContent content = extract_page(markup, PAGE);
    EXPECT_EQ(content.title, "Deep");
    EXPECT_EQ(content.text, "Deep\nbottom text\nx\nafter");
    EXPECT_EQ(content.images, std::vector<ImageCandidate>{candidate("https://example.com/deep.jpg")});
    EXPECT_EQ(raw_links(HtmlDocument::parse(markup)), std::vector<std::string>{"/deep"});
    EXPECT_EQ(page_links(markup).links, std::vector<std::string>{"/deep"});
    EXPECT_EQ(page_links(markup).title, "Deep");

    // Removing a deep subtree, and deep nesting inside a removed element, must not overflow either.
    HtmlDocument document = HtmlDocument::parse(nested(200000, "<nav>" + nested(1000, "x") + "</nav>"));
    // The outermost div contains everything, the nav included, so removing it must leave no nav
    // behind.
    document.remove_elements({"div"});
    EXPECT_EQ(document.first_element("nav"), nullptr);
}

TEST(Extraction, HostileBytesGiveValidUtf8) {
    using namespace std::string_literals;
    struct Case {
        std::string markup;
        std::string text;
    };
    // Each invalid byte becomes its own U+FFFD: the three bytes ED A0 80 give three, and the
    // cut-off E2 82 gives two. A zero byte in text is replaced in the same way, and the s suffix
    // keeps the markup after it in the string. Character references to impossible code points
    // behave differently and vanish, so the last row gives "abcd". One expected literal is split
    // because the a of "after" is a hex digit and would extend the escape.
    const std::vector<Case> cases = {
        {"<p>before\0after</p><p>tail</p>"s,
         "before\xEF\xBF\xBD"
         "after\ntail"},
        {"\0<p>tail</p>"s, "\xEF\xBF\xBD\ntail"},
        {"<img src=\"a\0b\" alt=x><p>tail</p>"s, "tail"},
        {"<di\0v class=\"x\">in</div><p>tail</p>"s, "in\ntail"},
        {"<p>caf\xE9 ok</p><p>na\xC3\xAFve</p>", "caf\xEF\xBF\xBD ok\nna\xC3\xAFve"},
        {"<p>\xED\xA0\x80|\xC0\xAF|\xF4\x90\x80\x80|\xFF</p><p>tail</p>",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\ntail"},
        {"<p>cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"<p>a&#0;b&#xD800;c&#x110000;d</p>", "abcd"},
    };
    for (const Case& c : cases) {
        const PageContent content = extract_page(c.markup, PAGE);
        EXPECT_EQ(content.text, c.text) << c.markup;
        expect_same_as_tree(c.markup, c.markup);
    }

    // An invalid byte in an attribute comes out as U+FFFD, not as a Latin-1 guess.
    const PageContent image = extract_page("<img src=\"/caf\xE9.jpg\" alt=\"\xFF\">", PAGE);
    EXPECT_EQ(image.images, std::vector<ImageCandidate>{
                                candidate("https://example.com/caf\xEF\xBF\xBD.jpg", "\xEF\xBF\xBD")});

    // Random junk around real markup: whatever the tree, every text that comes out is valid UTF-8.
    std::mt19937 random(20240611);
    // Draws int and narrows later, because the standard does not define this distribution for
    // character types.
    std::uniform_int_distribution<int> byte(0, 255);
    // The pieces open constructs that random bytes will rarely close, such as a comment, a script
    // or an attribute value. The lone lead bytes may or may not be completed by whatever follows
    // them.
    const std::string tokens[] = {"<p>",  "</p>", "<img src=\"", "\" alt=\"", "\">",  "<title>",
                                  "<!--", "-->",  "<script>",    "<a href=",  "&",    "&#",
                                  ";",    "\xC3", "\xE2\x80",    "\0"s,       "<nav>"};
    for (int round = 0; round < 300; ++round) {
        std::string markup;
        for (int i = 0; i < 200; ++i) {
            // A piece is chosen for 96 of 256 values, or three in eight. Of the 200 draws about 75
            // are thus pieces and 125 single bytes, enough structure for text, titles and
            // attributes to appear at all.
            if (byte(random) < 96) {
                markup += tokens[static_cast<std::size_t>(byte(random)) % std::size(tokens)];
            } else {
                markup += static_cast<char>(byte(random));
            }
        }
        const PageContent content = extract_page(markup, PAGE);
        // Only validity is asserted here, with no comparison against the tree. ASSERT ends the
        // test at the first bad string, and the message names the round instead of printing the
        // raw bytes.
        ASSERT_TRUE(unicode::is_valid_utf8(content.title)) << round;
        ASSERT_TRUE(unicode::is_valid_utf8(content.text)) << round;
        for (const ImageCandidate& image_candidate : content.images) {
            ASSERT_TRUE(unicode::is_valid_utf8(image_candidate.url)) << round;
            ASSERT_TRUE(unicode::is_valid_utf8(image_candidate.alt)) << round;
        }
        // The parsed document is a temporary that may be gone before the loop body runs. The loop
        // depends on raw_links returning strings that own their bytes, not views into the tree.
        for (const std::string& link : raw_links(HtmlDocument::parse(markup))) {
            ASSERT_TRUE(unicode::is_valid_utf8(link)) << round;
        }
    }
}

}  // namespace
}  // namespace vornquist
