/*
 * Checks the XML scanner by turning its token stream into one line of text and comparing that with
 * a table of expected lines, for well-formed documents and for malformed ones, where the line ends
 * in the error and its byte. Further tests look at what a single line cannot show: that the last
 * token repeats, how depth moves with each token, and attribute lookup by local name. Decoding is
 * tested apart, through AppendXmlText, because the scanner hands out text and attribute values
 * raw.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/XmlScanner.h"

using namespace ktv;

namespace {

// The tokens as one line: <name a=v> for a start (attributes raw), </name> for an end,
// "text" or [CDATA text] for character data, EOF, or ERROR(message) where the scan stops.
std::string Trace(std::string_view doc) {
    XmlScanner sc(doc);
    std::string out;
    // Ends at kEof or kError, the two tokens that return; the others add to the line and go round
    // again.
    for (;;) {
        XmlScanner::Token tok = sc.Next();
        // The space goes in front of a token, and not before the first one, so "<a/>" gives "<a>
        // </a> EOF" with no blank at either end.
        if (!out.empty()) out += ' ';
        switch (tok) {
            case XmlScanner::kStart:
                // Name() comes without its prefix, so <x:c> is traced as <c>. Error messages, in
                // contrast, quote the qualified name.
                out += "<" + std::string(sc.Name());
                // Values are written without quotes and undecoded: an empty value shows as "t=",
                // and &amp; stays as it is.
                for (const XmlScanner::Attr& a : sc.Attrs())
                    out += " " + std::string(a.name) + "=" + std::string(a.value);
                out += ">";
                break;
            case XmlScanner::kEnd: out += "</" + std::string(sc.Name()) + ">"; break;
            case XmlScanner::kText:
                // The two forms keep CDATA apart from plain text, because a later decoding step
                // must leave references in CDATA alone.
                out += sc.TextIsCData() ? "[CDATA " + std::string(sc.Text()) + "]"
                                        : "\"" + std::string(sc.Text()) + "\"";
                break;
            case XmlScanner::kEof: return out + "EOF";
            case XmlScanner::kError: return out + "ERROR(" + sc.Error() + ")";
        }
    }
}

struct ScanRow {
    const char* name;
    // A std::string, since the nesting rows build their documents at run time.
    std::string doc;
    std::string trace;
};

// SCOPED_TRACE adds the row's name to a failure, and EXPECT lets the remaining rows run after it.
void CheckRows(const std::vector<ScanRow>& rows) {
    for (const ScanRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Trace(row.doc), row.trace);
    }
}

// Start tags come first, then as many end tags, so the deepest point is exactly depth. The tag
// "<e>" is three bytes long, which the byte position in the nesting error row depends on.
std::string Nested(size_t depth) {
    std::string doc;
    for (size_t i = 0; i < depth; ++i) doc += "<e>";
    for (size_t i = 0; i < depth; ++i) doc += "</e>";
    return doc;
}

}  // namespace

TEST(XmlScanner, TokensOfWellFormedParts) {
    // Two results are easy to mistake: an empty element gives no text token, while an empty CDATA
    // section gives one, and a comment inside text leaves two text tokens that callers must join
    // themselves.
    CheckRows({
        {"self-closing element is a start and an end", "<a/>", "<a> </a> EOF"},
        {"nested elements and text", "<a><b>x</b>y</a>", "<a> <b> \"x\" </b> \"y\" </a> EOF"},
        {"empty element has no text token", "<a></a>", "<a> </a> EOF"},
        {"prefixes dropped from element and attribute names", "<x:c x:r=\"A1\"></x:c>", "<c r=A1> </c> EOF"},
        {"attribute values raw, either quote", "<a b=\"&amp;'\" c='\"'/>", "<a b=&amp;' c=\"> </a> EOF"},
        {"white space around = and between attributes", "<a\n b = \"1\"\tc='2' />", "<a b=1 c=2> </a> EOF"},
        {"empty attribute value", "<c t=\"\"/>", "<c t=> </c> EOF"},
        {"text keeps references and line ends raw", "<t>a &lt; b\r\n</t>", "<t> \"a &lt; b\r\n\" </t> EOF"},
        {"CJK text", "<t>月亮代表我的心</t>", "<t> \"月亮代表我的心\" </t> EOF"},
        {"CDATA is text marked as such", "<t><![CDATA[<b>&amp;]]></t>", "<t> [CDATA <b>&amp;] </t> EOF"},
        {"empty CDATA", "<t><![CDATA[]]></t>", "<t> [CDATA ] </t> EOF"},
        {"declaration, comments and processing instructions skipped",
         "<?xml version=\"1.0\"?>\n<!-- c --><a><!--x--><?pi y?></a><!-- after -->", "<a> </a> EOF"},
        {"a comment splits the text around it", "<t>x<!--c-->y</t>", "<t> \"x\" \"y\" </t> EOF"},
        {"byte order mark skipped", "\xEF\xBB\xBF<a/>", "<a> </a> EOF"},
        {"white space outside the root skipped", "\r\n <a/> \n", "<a> </a> EOF"},
        {"white space before an end tag's >", "<a></a \n>", "<a> </a> EOF"},
        {"'>' is allowed in an attribute value", "<a b=\"x>y\"/>", "<a b=x>y> </a> EOF"},
        {"nesting at the limit", Nested(XmlScanner::kMaxDepth),
         [] {
             // Built from kMaxDepth, so the row still sits exactly at the limit if the constant
             // changes. One level more is the error row in the next test.
             std::string t;
             for (size_t i = 0; i < XmlScanner::kMaxDepth; ++i) t += "<e> ";
             for (size_t i = 0; i < XmlScanner::kMaxDepth; ++i) t += "</e> ";
             return t + "EOF";
         }()},
    });
}

// Each error names what is wrong and the byte the scan had reached.
TEST(XmlScanner, MalformedPartsFailWithWhereAndWhat) {
    // Positions count from 0. Most errors give the place the scan had reached: in "<a></b>" the
    // wrong end tag is complete at 3 + 4 = 7. An unterminated comment gives its start, byte 3 in
    // "<a><!-- x</a>", while unterminated CDATA gives the first byte of its content, 3 + 9 = 12.
    CheckRows({
        {"empty document", "", "ERROR(no root element at byte 0)"},
        {"only white space", " \n ", "ERROR(no root element at byte 3)"},
        {"only a comment", "<!-- -->", "ERROR(no root element at byte 8)"},
        {"document ends inside an element", "<a><b>", "<a> <b> ERROR(the document ends inside <b> at byte 6)"},
        {"end tag of another element", "<a></b>", "<a> ERROR(end tag </b> does not match <a> at byte 7)"},
        {"end tag with no element open", "</a>", "ERROR(end tag </a> does not match any open element at byte 4)"},
        {"end tags matched by qualified name", "<x:a></y:a>",
         "<a> ERROR(end tag </y:a> does not match <x:a> at byte 11)"},
        {"second root element", "<a/><b/>", "<a> </a> ERROR(a second root element at byte 6)"},
        {"text before the root", "x<a/>", "ERROR(text outside the root element at byte 1)"},
        {"text after the root", "<a/>x", "<a> </a> ERROR(text outside the root element at byte 5)"},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", "ERROR(CDATA outside the root element at byte 0)"},
        {"document type declaration", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
         "ERROR(document type declarations are not accepted at byte 0)"},
        {"unterminated comment", "<a><!-- x</a>", "<a> ERROR(unterminated comment at byte 3)"},
        {"unterminated processing instruction", "<?xml version=\"1.0\"",
         "ERROR(unterminated processing instruction at byte 0)"},
        {"unterminated CDATA", "<a><![CDATA[x</a>", "<a> ERROR(unterminated CDATA section at byte 12)"},
        {"document ends inside a start tag", "<a", "ERROR(the document ends inside a start tag at byte 2)"},
        {"document ends after an attribute", "<a b='1'", "ERROR(the document ends inside a start tag at byte 8)"},
        {"document ends inside an attribute value", "<a b='1",
         "ERROR(the document ends inside an attribute value at byte 7)"},
        {"document ends inside an end tag", "<a></a", "<a> ERROR(the document ends inside an end tag at byte 6)"},
        {"no name after <", "< a/>", "ERROR(malformed start tag at byte 1)"},
        {"'/' not followed by '>'", "<a /x>", "ERROR(malformed start tag at byte 3)"},
        {"junk in an end tag", "<a></a x>", "<a> ERROR(malformed end tag at byte 7)"},
        {"attribute without a name", "<a ='1'/>", "ERROR(malformed attribute at byte 3)"},
        {"attribute without a value", "<a b/>", "ERROR(attribute without a value at byte 4)"},
        {"unquoted attribute value", "<a b=1/>", "ERROR(attribute value without quotes at byte 5)"},
        {"attributes run together", "<a b='1'c='2'/>", "ERROR(attributes must be separated by white space at byte 8)"},
        {"'<' in an attribute value", "<a b='<'/>", "ERROR('<' in an attribute value at byte 6)"},
        {"nesting past the limit", Nested(XmlScanner::kMaxDepth + 1),
         [] {
             // The start tags up to the limit are still delivered as tokens; the error takes the
             // place of the one after them.
             std::string t;
             for (size_t i = 0; i < XmlScanner::kMaxDepth; ++i) t += "<e> ";
             // The byte just past the start tag that would open one element too many.
             return t + "ERROR(elements nested too deeply at byte " + std::to_string(3 * (XmlScanner::kMaxDepth + 1)) +
                    ")";
         }()},
    });
}

// A caller that reads on after the last token must get the same answer again, not a fresh token or
// a restart.
TEST(XmlScanner, ErrorAndEndOfDocumentRepeat) {
    struct Row {
        const char* name;
        const char* doc;
        XmlScanner::Token last;
    };
    // In the first document a valid <c/> follows the wrong end tag. A scanner that recovered would
    // return it as a start token and fail the repeat checks.
    for (const Row& row : std::vector<Row>{
             {"after an error, well-formed rest and all", "<a></b><c/></a>", XmlScanner::kError},
             {"after the end", "<a/>", XmlScanner::kEof},
         }) {
        SCOPED_TRACE(row.name);
        XmlScanner sc(row.doc);
        XmlScanner::Token tok;
        // Runs to the first error or end of document; the calls after the loop are the ones under
        // test.
        do tok = sc.Next();
        while (tok != XmlScanner::kError && tok != XmlScanner::kEof);
        EXPECT_EQ(tok, row.last);
        EXPECT_EQ(sc.Next(), row.last);
        EXPECT_EQ(sc.Next(), row.last);
    }
}

// The sheet reader tells a row's cells from a nested element's by depth alone.
TEST(XmlScanner, DepthCountsTheOpenElements) {
    // Depth is read after Next(). A start tag already counts its own element and an end tag no
    // longer does, so <b/> inside <a> gives 2 and then 1, and text has the depth of the element
    // around it.
    XmlScanner sc("<a><b/>t<c><d>u</d></c></a>");
    std::vector<std::pair<XmlScanner::Token, size_t>> expected = {
        {XmlScanner::kStart, 1}, {XmlScanner::kStart, 2}, {XmlScanner::kEnd, 1}, {XmlScanner::kText, 1},
        {XmlScanner::kStart, 2}, {XmlScanner::kStart, 3}, {XmlScanner::kText, 3}, {XmlScanner::kEnd, 2},
        {XmlScanner::kEnd, 1},   {XmlScanner::kEnd, 0},   {XmlScanner::kEof, 0},
    };
    // Runs over the final kEof too, where the depth must be back at 0.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("token " + std::to_string(i));
        EXPECT_EQ(sc.Next(), expected[i].first);
        EXPECT_EQ(sc.Depth(), expected[i].second);
    }
}

TEST(XmlScanner, AttributesFoundByLocalName) {
    // The prefix plays no part in the lookup: r:id is found as "id", and neither "r" nor "r:id"
    // matches anything.
    XmlScanner sc("<sheet name=\"歌單\" r:id=\"rId1\" t=\"\"/>");
    // The attributes belong to the start token just read, so without it the lookups below would
    // mean nothing.
    ASSERT_EQ(sc.Next(), XmlScanner::kStart);
    struct Row {
        const char* local;
        bool present;
        std::string_view value;
    };
    for (const Row& row : std::vector<Row>{
             {"name", true, "歌單"},
             {"id", true, "rId1"},
             {"t", true, ""},  // present and empty is not absent: a cell's t="" differs from no t
             {"r", false, ""},
             {"r:id", false, ""},
         }) {
        SCOPED_TRACE(row.local);
        // An absent attribute and an empty one both return an empty value, so HasAttribute is the
        // way to tell them apart.
        EXPECT_EQ(sc.HasAttribute(row.local), row.present);
        EXPECT_EQ(sc.Attribute(row.local), row.value);
    }
}

// AppendXmlText decodes references and turns CR LF or a lone CR into LF; with the CDATA flag it
// does the line ends alone.
TEST(XmlScanner, CharacterDataDecoding) {
    struct Row {
        const char* name;
        std::string raw;
        bool cdata;
        // False means a bad reference. The text decoded before it stays in out, so "fish & chips"
        // leaves "fish ".
        bool ok;
        std::string expected;  // what out holds after the call, from an empty start
    };
    // 26376 and 0x6708 are the same code point, so both spellings must give 月. NUL, surrogates and
    // numbers past 10FFFF are refused, since XML allows none of them as characters.
    std::vector<Row> rows = {
        {"plain text", "K00123 月亮", false, true, "K00123 月亮"},
        {"the five named entities", "&lt;&gt;&amp;&quot;&apos;", false, true, "<>&\"'"},
        {"decimal reference", "&#26376;", false, true, "月"},
        {"hex reference", "&#x6708;", false, true, "月"},
        {"reference beyond the BMP", "&#x1F3A4;", false, true, "🎤"},
        {"highest code point", "&#x10FFFF;", false, true, "\xF4\x8F\xBF\xBF"},
        {"two-byte character", "&#233;", false, true, "é"},
        {"CR LF becomes LF", "a\r\nb", false, true, "a\nb"},
        {"lone CR becomes LF", "a\r\rb\r", false, true, "a\n\nb\n"},
        {"CDATA keeps references", "&lt;&#65;", true, true, "&lt;&#65;"},
        {"CDATA still normalises line ends", "a\r\nb", true, true, "a\nb"},
        {"reference without ';'", "a &lt b", false, false, "a "},
        {"unknown entity", "&nbsp;", false, false, ""},
        // A reference's ';' must come within 12 bytes of its '&'; a longer one is refused.
        {"';' 12 bytes after '&', leading zeros and all", "&#0000000065;", false, true, "A"},
        {"';' 13 bytes after '&'", "&#00000000065;", false, false, ""},
        {"lone '&'", "fish & chips", false, false, "fish "},
        {"reference to NUL", "&#0;", false, false, ""},
        {"reference to a surrogate", "&#xD800;", false, false, ""},
        {"reference past U+10FFFF", "&#x110000;", false, false, ""},
        {"reference without digits", "&#;", false, false, ""},
        {"hex reference without digits", "&#x;", false, false, ""},
        {"junk after the digits", "&#12a;", false, false, ""},
        {"upper-case X is not hex", "&#X41;", false, false, ""},
        {"error after decoded text keeps that text", "&amp;&bad;", false, false, "&"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, because the function appends and would otherwise carry text over
        // from the row before.
        std::string out;
        EXPECT_EQ(AppendXmlText(out, row.raw, row.cdata), row.ok);
        // Checked for failing rows as well, which fixes what is left behind after an error.
        EXPECT_EQ(out, row.expected);
    }
    std::string out = "kept ";
    EXPECT_TRUE(AppendXmlText(out, "&amp;", false));
    EXPECT_EQ(out, "kept &") << "appends, never replaces";
}
