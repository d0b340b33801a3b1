/*
 * Splits an XML document held in memory into start, end and text tokens, one for each call of
 * Next. Names, attribute values and text are handed out as views of the document with their
 * entities undecoded, and AppendXmlText decodes them when a caller needs the characters. A stack
 * of open element names checks nesting and tells text inside the root from text outside it. The
 * first error is final: Fail moves to the end of the document, and each later call returns kError.
 */
#include "catalogue/XmlScanner.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ktv {

namespace {

// Characters that end a name in a tag; a table because the sheet scan tests every byte of
// every tag name.
struct NameEndTable {
    // Bytes of 0x80 and above are not marked, so names with UTF-8 letters are taken whole.
    bool ends[256] = {};
    constexpr NameEndTable() {
        for (unsigned char c : std::string_view(" \t\r\n/>=<\"'")) ends[c] = true;
    }
};
constexpr NameEndTable kNameEnd;

}  // namespace

// Drops the prefix, so "x:row" and "row" look the same to callers. The prefix is not resolved to
// its namespace.
std::string_view XmlLocalName(std::string_view qname) {
    for (size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':') return qname.substr(i + 1);
    return qname;
}

// Expects a valid code point and does no check; AppendXmlText rejects bad ones before calling. The
// first byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends to out and does not clear it, so a text that arrives in several pieces can be gathered
// in one string. On false, out may already hold the part before the bad reference. In CDATA an '&'
// is an ordinary character, but line ends are still normalised.
bool AppendXmlText(std::string& out, std::string_view raw, bool cdata) {
    size_t i = 0;
    while (i < raw.size()) {
        size_t j = i;
        while (j < raw.size() && raw[j] != '\r' && (cdata || raw[j] != '&')) ++j;
        if (j == raw.size()) {
            out.append(raw.substr(i));
            return true;
        }
        out.append(raw.substr(i, j - i));
        // Both "\r\n" and a lone "\r" become one "\n", as XML asks of a parser.
        if (raw[j] == '\r') {
            out += '\n';
            i = j + 1;
            if (i < raw.size() && raw[i] == '\n') ++i;
            continue;
        }
        size_t semi = raw.find(';', j);
        // The limit keeps a stray '&' from matching a semicolon far away. The longest plain
        // reference, "&#x10FFFF;", has its semicolon 9 bytes after the '&', so a few leading zeros
        // still fit.
        if (semi == std::string_view::npos || semi - j > 12) return false;
        std::string_view ent = raw.substr(j + 1, semi - j - 1);
        if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "amp") out += '&';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() >= 2 && ent[0] == '#') {
            uint32_t cp = 0;
            bool hex = ent[1] == 'x';
            std::string_view digits = ent.substr(hex ? 2 : 1);
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The pointer check refuses digits followed by something else, such as "12a". A number
            // too large for 32 bits is caught by ec.
            if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return false;
            // Zero, surrogate halves and values past the Unicode range are not characters, and
            // AppendUtf8 would encode them without complaint.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            AppendUtf8(out, cp);
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

// Skips a UTF-8 byte order mark. m_begin stays at the very first byte, so the offsets in error
// messages count the mark too.
XmlScanner::XmlScanner(std::string_view doc) : m_begin(doc.data()), m_p(doc.data()), m_end(doc.data() + doc.size()) {
    if (doc.size() >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
}

// The offset must be taken before m_p is moved to the end.
XmlScanner::Token XmlScanner::Fail(const std::string& message) {
    m_error = message + " at byte " + std::to_string(m_p - m_begin);
    m_p = m_end;
    m_failed = true;
    return kError;
}

bool XmlScanner::StartsWith(std::string_view s) const {
    return static_cast<size_t>(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
}

// Moves past the next `marker`; false at the end of the document.
bool XmlScanner::SkipPast(std::string_view marker) {
    std::string_view rest(m_p, static_cast<size_t>(m_end - m_p));
    size_t at = rest.find(marker);
    // A miss leaves m_p where it was, so the error reports where the search began and not the end
    // of the document.
    if (at == std::string_view::npos) return false;
    m_p += at + marker.size();
    return true;
}

// Returns an empty view when the next byte already ends a name. Start tags and attributes test for
// that, and an empty end tag name fails to match the open element.
std::string_view XmlScanner::TakeName() {
    const char* s = m_p;
    while (m_p < m_end && !kNameEnd.ends[static_cast<unsigned char>(*m_p)]) ++m_p;
    return std::string_view(s, static_cast<size_t>(m_p - s));
}

void XmlScanner::SkipSpace() {
    while (m_p < m_end && IsXmlSpace(*m_p)) ++m_p;
}

// Loops past comments, processing instructions and white space outside the root until it has a
// token to return. Text may come in several kText tokens: "a<!--x-->b" gives "a" and then "b", so
// callers must join the pieces.
XmlScanner::Token XmlScanner::Next() {
    if (m_failed) return kError;
    // A self-closing element was returned as kStart by the last call. Its kEnd follows here, so
    // <c/> gives the same tokens as <c></c>.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = XmlLocalName(m_stack.back());
        m_stack.pop_back();
        return kEnd;
    }
    for (;;) {
        // Running out of input is a proper end only when every element is closed and a root was
        // seen. Further calls then keep returning kEof.
        if (m_p >= m_end) {
            if (!m_stack.empty()) return Fail("the document ends inside <" + std::string(m_stack.back()) + ">");
            if (!m_sawRoot) return Fail("no root element");
            return kEof;
        }
        if (*m_p != '<') {
            const char* lt = static_cast<const char*>(std::memchr(m_p, '<', static_cast<size_t>(m_end - m_p)));
            if (!lt) lt = m_end;
            m_text = std::string_view(m_p, static_cast<size_t>(lt - m_p));
            m_p = lt;
            // Line breaks around the root are normal and are skipped, but other characters there
            // are an error.
            if (m_stack.empty()) {
                if (!std::all_of(m_text.begin(), m_text.end(), IsXmlSpace)) return Fail("text outside the root element");
                continue;
            }
            m_cdata = false;
            return kText;
        }
        char next = m_p + 1 < m_end ? m_p[1] : '\0';
        // The XML declaration is skipped this way too, so an encoding named in it has no effect.
        if (next == '?') {
            if (!SkipPast("?>")) return Fail("unterminated processing instruction");
            continue;
        }
        if (next == '!' && StartsWith("<!--")) {
            if (!SkipPast("-->")) return Fail("unterminated comment");
            continue;
        }
        if (next == '!' && StartsWith("<![CDATA[")) {
            if (m_stack.empty()) return Fail("CDATA outside the root element");
            const char* start = m_p + 9;
            // The search starts after the nine-byte opening, and m_p ends up past "]]>", hence the
            // 3 taken off below. An empty section gives an empty text token.
            m_p = start;
            if (!SkipPast("]]>")) return Fail("unterminated CDATA section");
            m_text = std::string_view(start, static_cast<size_t>(m_p - 3 - start));
            m_cdata = true;
            return kText;
        }
        // Without a document type no entities can be declared, so the five built-in names in
        // AppendXmlText are enough.
        if (next == '!') return Fail("document type declarations are not accepted");
        if (next == '/') {
            m_p += 2;
            std::string_view qname = TakeName();
            SkipSpace();
            if (m_p >= m_end) return Fail("the document ends inside an end tag");
            if (*m_p != '>') return Fail("malformed end tag");
            ++m_p;
            // Compares the full names with their prefixes, so </x:row> does not close <row>.
            if (m_stack.empty() || m_stack.back() != qname)
                return Fail("end tag </" + std::string(qname) + "> does not match " +
                            (m_stack.empty() ? std::string("any open element") : "<" + std::string(m_stack.back()) + ">"));
            m_stack.pop_back();
            m_name = XmlLocalName(qname);
            return kEnd;
        }
        ++m_p;
        std::string_view qname = TakeName();
        if (qname.empty()) return Fail("malformed start tag");
        if (m_stack.empty() && m_sawRoot) return Fail("a second root element");
        // Cleared at start tags only, so the attributes of the last start tag remain while text
        // and end tokens are read.
        m_attrs.clear();
        bool selfClosing = false;
        for (;;) {
            // Must be noted before SkipSpace consumes the evidence. It lets a="1"b="2" be refused
            // while <c> and <c/> need no space before the close.
            bool spaced = m_p < m_end && IsXmlSpace(*m_p);
            SkipSpace();
            if (m_p >= m_end) return Fail("the document ends inside a start tag");
            if (*m_p == '>') {
                ++m_p;
                break;
            }
            if (*m_p == '/') {
                if (m_p + 1 < m_end && m_p[1] == '>') {
                    m_p += 2;
                    selfClosing = true;
                    break;
                }
                return Fail("malformed start tag");
            }
            if (!spaced) return Fail("attributes must be separated by white space");
            std::string_view an = TakeName();
            if (an.empty()) return Fail("malformed attribute");
            SkipSpace();
            if (m_p >= m_end || *m_p != '=') return Fail("attribute without a value");
            ++m_p;
            SkipSpace();
            if (m_p >= m_end || (*m_p != '"' && *m_p != '\'')) return Fail("attribute value without quotes");
            char quote = *m_p++;
            // The value runs to the same kind of quote that opened it, so the other kind may
            // appear inside. It is stored raw, with references such as &amp; still in place.
            const char* vs = m_p;
            while (m_p < m_end && *m_p != quote && *m_p != '<') ++m_p;
            if (m_p >= m_end) return Fail("the document ends inside an attribute value");
            if (*m_p == '<') return Fail("'<' in an attribute value");
            std::string_view value(vs, static_cast<size_t>(m_p - vs));
            ++m_p;
            m_attrs.push_back({XmlLocalName(an), value});
        }
        // Checked before the push, so the stack never holds more than kMaxDepth names however deep
        // the input nests.
        if (m_stack.size() >= kMaxDepth) return Fail("elements nested too deeply");
        m_stack.push_back(qname);
        m_sawRoot = true;
        m_name = XmlLocalName(qname);
        // The element stays on the stack until the next call, which pops it and returns the
        // matching kEnd.
        m_pendingEnd = selfClosing;
        return kStart;
    }
}

}  // namespace ktv
