#include "catalogue/XlsxReader.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <unordered_map>

#include "app/DateTime.h"

namespace ktv {

namespace {

constexpr uint32_t kMaxRows = 1u << 20;      // the format's limit: 1,048,576 rows
constexpr uint32_t kMaxColumns = 1u << 14;   // and 16,384 columns (XFD)
constexpr size_t kMaxDepth = 256;

// ---- XML ----------------------------------------------------------------------------------

std::string_view LocalName(std::string_view qname) {
    for (size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':') return qname.substr(i + 1);
    return qname;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters that end a name in a tag; a table because the sheet scan tests every byte of
// every tag name.
struct NameEndTable {
    bool ends[256] = {};
    constexpr NameEndTable() {
        for (unsigned char c : std::string_view(" \t\r\n/>=<\"'")) ends[c] = true;
    }
};
constexpr NameEndTable kNameEnd;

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

// Appends character data with its entity references decoded and line ends normalised as an
// XML parser reports them. False on a malformed reference.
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
        if (raw[j] == '\r') {
            out += '\n';
            i = j + 1;
            if (i < raw.size() && raw[i] == '\n') ++i;
            continue;
        }
        size_t semi = raw.find(';', j);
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
            if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return false;
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            AppendUtf8(out, cp);
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "_xHHHH_" at s[i]: the UTF-16 unit, or -1.
int32_t OoxmlEscapeAt(std::string_view s, size_t i) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
    int32_t v = 0;
    for (size_t k = 2; k < 6; ++k) {
        int h = HexValue(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Spreadsheet strings escape characters XML cannot carry (and "_" itself) as "_xHHHH_".
void AppendOoxmlString(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find("_x", i);
        if (j == std::string_view::npos) break;
        int32_t unit = OoxmlEscapeAt(s, j);
        if (unit < 0) {
            out.append(s.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        out.append(s.substr(i, j - i));
        size_t next = j + 7;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int32_t low = OoxmlEscapeAt(s, next);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<uint32_t>(low) - 0xDC00));
                i = next + 7;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(s.substr(j, 7));  // a lone surrogate stays as written
        } else {
            AppendUtf8(out, static_cast<uint32_t>(unit));
        }
        i = next;
    }
    out.append(s.substr(i));
}

// A pull tokenizer for the two large parts (sheet, shared strings). It checks what a
// well-formedness check must (tag nesting, one root, attribute syntax, references when the
// caller decodes) and nothing more; DOCTYPE is refused so no entity can expand.
class XmlScanner {
public:
    enum Token { kStart, kEnd, kText, kEof, kError };
    struct Attr {
        std::string_view name;  // local name
        std::string_view value;  // raw, entities not decoded
    };

    explicit XmlScanner(std::string_view doc) : m_begin(doc.data()), m_p(doc.data()), m_end(doc.data() + doc.size()) {
        if (doc.size() >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    }

    Token Next();
    std::string_view Name() const { return m_name; }
    const std::vector<Attr>& Attrs() const { return m_attrs; }
    std::string_view Attribute(std::string_view local) const {
        for (const Attr& a : m_attrs)
            if (a.name == local) return a.value;
        return {};
    }
    bool HasAttribute(std::string_view local) const {
        for (const Attr& a : m_attrs)
            if (a.name == local) return true;
        return false;
    }
    std::string_view Text() const { return m_text; }
    bool TextIsCData() const { return m_cdata; }
    size_t Depth() const { return m_stack.size(); }
    const std::string& Error() const { return m_error; }

private:
    Token Fail(std::string message) {
        m_error = message + " at byte " + std::to_string(m_p - m_begin);
        m_p = m_end;
        m_failed = true;
        return kError;
    }
    bool StartsWith(std::string_view s) const {
        return static_cast<size_t>(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }
    // Moves past the next `marker`; false at the end of the document.
    bool SkipPast(std::string_view marker) {
        std::string_view rest(m_p, static_cast<size_t>(m_end - m_p));
        size_t at = rest.find(marker);
        if (at == std::string_view::npos) return false;
        m_p += at + marker.size();
        return true;
    }
    std::string_view TakeName() {
        const char* s = m_p;
        while (m_p < m_end && !kNameEnd.ends[static_cast<unsigned char>(*m_p)]) ++m_p;
        return std::string_view(s, static_cast<size_t>(m_p - s));
    }
    void SkipSpace() {
        while (m_p < m_end && IsXmlSpace(*m_p)) ++m_p;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::vector<std::string_view> m_stack;  // qualified names of the open elements
    std::vector<Attr> m_attrs;
    std::string_view m_name;
    std::string_view m_text;
    std::string m_error;
    bool m_cdata = false;
    bool m_pendingEnd = false;
    bool m_sawRoot = false;
    bool m_failed = false;
};

XmlScanner::Token XmlScanner::Next() {
    if (m_failed) return kError;
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = LocalName(m_stack.back());
        m_stack.pop_back();
        return kEnd;
    }
    for (;;) {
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
            if (m_stack.empty()) {
                if (!std::all_of(m_text.begin(), m_text.end(), IsXmlSpace)) return Fail("text outside the root element");
                continue;
            }
            m_cdata = false;
            return kText;
        }
        char next = m_p + 1 < m_end ? m_p[1] : '\0';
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
            m_p = start;
            if (!SkipPast("]]>")) return Fail("unterminated CDATA section");
            m_text = std::string_view(start, static_cast<size_t>(m_p - 3 - start));
            m_cdata = true;
            return kText;
        }
        if (next == '!') return Fail("document type declarations are not accepted");
        if (next == '/') {
            m_p += 2;
            std::string_view qname = TakeName();
            SkipSpace();
            if (m_p >= m_end) return Fail("the document ends inside an end tag");
            if (*m_p != '>') return Fail("malformed end tag");
            ++m_p;
            if (m_stack.empty() || m_stack.back() != qname)
                return Fail("end tag </" + std::string(qname) + "> does not match " +
                            (m_stack.empty() ? std::string("any open element") : "<" + std::string(m_stack.back()) + ">"));
            m_stack.pop_back();
            m_name = LocalName(qname);
            return kEnd;
        }
        ++m_p;
        std::string_view qname = TakeName();
        if (qname.empty()) return Fail("malformed start tag");
        if (m_stack.empty() && m_sawRoot) return Fail("a second root element");
        m_attrs.clear();
        bool selfClosing = false;
        for (;;) {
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
            const char* vs = m_p;
            while (m_p < m_end && *m_p != quote && *m_p != '<') ++m_p;
            if (m_p >= m_end) return Fail("the document ends inside an attribute value");
            if (*m_p == '<') return Fail("'<' in an attribute value");
            std::string_view value(vs, static_cast<size_t>(m_p - vs));
            ++m_p;
            m_attrs.push_back({LocalName(an), value});
        }
        if (m_stack.size() >= kMaxDepth) return Fail("elements nested too deeply");
        m_stack.push_back(qname);
        m_sawRoot = true;
        m_name = LocalName(qname);
        m_pendingEnd = selfClosing;
        return kStart;
    }
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && LocalName(n.name()) == local) return n;
    return {};
}

template <typename Fn>
void ForChildren(pugi::xml_node parent, std::string_view local, Fn fn) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && LocalName(n.name()) == local) fn(n);
}

// ---- numbers and dates ------------------------------------------------------------------

bool ParseUint(std::string_view s, uint64_t& out) {
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& out) {
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

void AppendNumber(std::string& out, double v) {
    char buf[64];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendDateText(std::string& out, int y, int mo, int d, int h, int mi, int s) {
    char buf[48];
    int n = (h || mi || s) ? std::snprintf(buf, sizeof buf, "%04d/%d/%d %d:%02d:%02d", y, mo, d, h, mi, s)
                           : std::snprintf(buf, sizeof buf, "%04d/%d/%d", y, mo, d);
    out.append(buf, static_cast<size_t>(n));
}

// Appends the date text of an Excel serial; false when the serial is no representable date.
bool AppendSerialDate(std::string& out, double serial, bool date1904) {
    if (!(serial >= 0) || serial > 3e6) return false;
    int64_t totalSeconds = std::llround(serial * 86400.0);
    int64_t day = totalSeconds / 86400;
    int64_t seconds = totalSeconds % 86400;
    std::optional<DateTime> base;
    if (date1904) {
        base = DateTime::FromParts(1904, 1, 1);
    } else if (day < 60) {
        base = DateTime::FromParts(1899, 12, 31);  // serial 1 is 1900-01-01
    } else if (day == 60) {
        base = DateTime::FromParts(1900, 2, 28);  // the phantom 1900-02-29 the format inherited
        day = 0;
    } else {
        base = DateTime::FromParts(1899, 12, 30);
    }
    int64_t ticks = base->ticks + day * DateTime::kTicksPerDay + seconds * DateTime::kTicksPerSecond;
    if (ticks > DateTime::kMaxTicks) return false;
    DateTime dt{ticks, DateTimeKind::Unspecified};
    int y, mo, d, h, mi, s;
    dt.ToParts(y, mo, d, h, mi, s);
    AppendDateText(out, y, mo, d, h, mi, s);
    return true;
}

// A cell of type "d" holds an ISO 8601 date-time.
bool AppendIsoDate(std::string& out, std::string_view s) {
    int v[6] = {0, 0, 0, 0, 0, 0};
    const char seps[] = {'-', '-', 'T', ':', ':'};
    size_t pos = 0;
    int parts = 0;
    for (; parts < 6; ++parts) {
        auto [ptr, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v[parts]);
        if (ec != std::errc()) return false;
        pos = static_cast<size_t>(ptr - s.data());
        if (pos == s.size() || parts == 5 || s[pos] != seps[parts]) break;
        ++pos;
    }
    if (parts < 2) return false;
    if (pos < s.size() && s[pos] != '.' && s[pos] != 'Z') return false;
    if (!DateTime::FromParts(v[0], v[1], v[2], v[3], v[4], v[5])) return false;
    AppendDateText(out, v[0], v[1], v[2], v[3], v[4], v[5]);
    return true;
}

bool IsBuiltInDateFormat(uint32_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code shows a date when it uses a date or time letter outside quoted text, brackets
// ([Red], [$-404]) and escaped characters.
bool IsDateFormatCode(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '[') {
            size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else {
            char l = static_cast<char>(c | 0x20);
            if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
        }
    }
    return false;
}

// ---- the package ------------------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

enum class PartResult { Ok, Missing, Failed };

// What the parts read so far may still unpack to, all together.
struct UnpackBudget {
    uint64_t total;  // the cap, for the message
    uint64_t left;
};

std::string Mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

PartResult ReadPart(zip_t* z, const std::string& name, uint64_t partCap, UnpackBudget& budget, std::string& out,
                    std::string* error) {
    out.clear();
    zip_int64_t index = zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return PartResult::Missing;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        *error = "damaged zip entry " + name + ": " + zip_strerror(z);
        return PartResult::Failed;
    }
    const bool totalBinds = budget.left < partCap;
    const uint64_t cap = totalBinds ? budget.left : partCap;
    auto tooLarge = [&] {
        if (totalBinds)
            *error = "the workbook unpacks to more than " + Mib(budget.total) + " (at part " + name +
                     "), far more than a song catalogue needs: it is damaged or not a catalogue";
        else
            *error = "part " + name + " is larger than the " + std::to_string(cap) + "-byte limit (a zip bomb?)";
        return PartResult::Failed;
    };
    if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return tooLarge();
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (!f) {
        *error = "cannot read part " + name + ": " + zip_strerror(z);
        return PartResult::Failed;
    }
    // Declared sizes can lie; the count of bytes actually read is what the cap applies to.
    if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
    // A true declared size plus one byte reads a small part whole without a 1 MiB buffer.
    constexpr size_t kChunk = 1 << 20;
    size_t chunk = (st.valid & ZIP_STAT_SIZE) ? static_cast<size_t>(std::min<uint64_t>(st.size + 1, kChunk)) : kChunk;
    for (;;) {
        size_t have = out.size();
        out.resize(have + chunk);
        zip_int64_t n = zip_fread(f, out.data() + have, chunk);
        if (n < 0) {
            *error = "damaged part " + name + ": " + zip_file_strerror(f);
            zip_fclose(f);
            out.clear();
            return PartResult::Failed;
        }
        out.resize(have + static_cast<size_t>(n));
        if (out.size() > cap) {
            zip_fclose(f);
            out.clear();
            return tooLarge();
        }
        if (n == 0) break;
        if (static_cast<size_t>(n) == chunk) chunk = kChunk;
    }
    if (zip_fclose(f) != 0) {
        *error = "damaged part " + name + " (checksum or size mismatch)";
        out.clear();
        return PartResult::Failed;
    }
    budget.left -= out.size();
    return PartResult::Ok;
}

// Part names resolve against the folder of the part that refers to them.
std::string ResolveTarget(const std::string& sourcePart, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        size_t slash = sourcePart.rfind('/');
        joined = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + std::string(target);
    }
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string seg = joined.substr(start, end - start);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

std::string RelsPartOf(const std::string& part) {
    size_t slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ParseXml(pugi::xml_document& doc, const std::string& text, const std::string& part, std::string* error) {
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
        *error = "damaged part " + part + ": " + r.description() + " at byte " + std::to_string(r.offset);
        return false;
    }
    return true;
}

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

bool ReadRelationships(zip_t* z, const std::string& sourcePart, uint64_t cap, UnpackBudget& budget,
                       std::unordered_map<std::string, Relationship>& rels, std::vector<std::string>& order,
                       bool& present, std::string* error) {
    std::string relsPart = RelsPartOf(sourcePart);
    std::string text;
    PartResult pr = ReadPart(z, relsPart, cap, budget, text, error);
    present = pr == PartResult::Ok;
    if (pr == PartResult::Failed) return false;
    if (pr == PartResult::Missing) return true;
    pugi::xml_document doc;
    if (!ParseXml(doc, text, relsPart, error)) return false;
    pugi::xml_node root = doc.document_element();
    ForChildren(root, "Relationship", [&](pugi::xml_node n) {
        if (std::string_view(n.attribute("TargetMode").value()) == "External") return;
        std::string id = n.attribute("Id").value();
        rels[id] = Relationship{n.attribute("Type").value(), ResolveTarget(sourcePart, n.attribute("Target").value())};
        order.push_back(id);
    });
    return true;
}

}  // namespace

// ---- XlsxReader ---------------------------------------------------------------------------

size_t XlsxReader::ColumnCount(size_t row) const {
    if (row >= RowCount()) return 0;
    size_t b = m_rowStart[row], e = m_rowStart[row + 1];
    return b == e ? 0 : m_cells[e - 1].column + size_t{1};
}

std::string_view XlsxReader::Cell(size_t row, size_t column) const {
    if (row >= RowCount()) return {};
    size_t b = m_rowStart[row], e = m_rowStart[row + 1];
    if (b == e) return {};
    const CellRec* rec = nullptr;
    // Dense rows (the common case) hold column c at position c.
    if (b + column < e && m_cells[b + column].column == column) {
        rec = &m_cells[b + column];
    } else {
        auto it = std::lower_bound(m_cells.begin() + static_cast<long>(b), m_cells.begin() + static_cast<long>(e), column,
                                   [](const CellRec& c, size_t col) { return c.column < col; });
        if (it == m_cells.begin() + static_cast<long>(e) || it->column != column) return {};
        rec = &*it;
    }
    if (rec->offset & kSharedBit) return std::string_view(m_shared).substr(rec->offset & ~kSharedBit, rec->size);
    return std::string_view(m_text).substr(rec->offset, rec->size);
}

std::string XlsxReader::ColumnName(size_t column) {
    std::string name;
    size_t n = column + 1;
    while (n > 0) {
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return name;
}

void XlsxReader::Clear() {
    m_sheetName.clear();
    m_date1904 = false;
    m_dateStyle.clear();
    m_shared.clear();
    m_sharedIndex.clear();
    m_text.clear();
    m_cells.clear();
    m_rowStart.clear();
}

namespace {

// A workbook's first bytes are a zip entry's header; one that has them but no zip directory
// at its end was cut short (a copy or download that stopped), not some other kind of file.
bool BeginsAsZip(std::span<const uint8_t> head) {
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

std::string OpenErrorText(zip_error_t& ze, bool beginsAsZip) {
    int code = zip_error_code_zip(&ze);
    std::string why = zip_error_strerror(&ze);
    if (code == ZIP_ER_NOZIP && beginsAsZip)
        return "damaged workbook: the file is cut short (its end is missing); copy or download it again";
    if (code == ZIP_ER_NOZIP) return "not a workbook: the file is not a zip archive";
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) return "cannot open the file: " + why;
    return "damaged zip archive: " + why;
}

}  // namespace

bool XlsxReader::Open(const std::string& path, std::string* error, const Limits& limits) {
    std::string scratch;
    if (!error) error = &scratch;
    Clear();
    std::error_code fsError;
    if (std::filesystem::is_directory(path, fsError)) {
        *error = "not a workbook: " + path + " is a folder; choose the .xlsx file itself";
        return false;
    }
    int zerr = 0;
    ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &zerr));
    if (!zip) {
        uint8_t head[4] = {};
        size_t got = 0;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            got = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        }
        zip_error_t ze;
        zip_error_init_with_code(&ze, zerr);
        *error = OpenErrorText(ze, BeginsAsZip(std::span<const uint8_t>(head, got)));
        zip_error_fini(&ze);
        return false;
    }
    return ReadPackage(zip.get(), error, limits);
}

bool XlsxReader::OpenBytes(std::span<const uint8_t> bytes, std::string* error, const Limits& limits) {
    std::string scratch;
    if (!error) error = &scratch;
    Clear();
    zip_error_t ze;
    zip_error_init(&ze);
    // libzip takes an empty buffer for an empty archive but refuses an empty file; the two
    // entry points answer alike.
    if (bytes.empty()) {
        zip_error_set(&ze, ZIP_ER_NOZIP, 0);
        *error = OpenErrorText(ze, false);
        zip_error_fini(&ze);
        return false;
    }
    // freep 0: the source reads the caller's bytes where they are.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    ZipPtr zip(source ? zip_open_from_source(source, ZIP_RDONLY, &ze) : nullptr);
    if (!zip) {
        if (source) zip_source_free(source);  // the archive owns it only once opened
        *error = OpenErrorText(ze, BeginsAsZip(bytes));
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    return ReadPackage(zip.get(), error, limits);
}

bool XlsxReader::ReadPackage(zip_t* z, std::string* error, const Limits& limits) {
    auto fail = [&](std::string message) {
        Clear();
        *error = std::move(message);
        return false;
    };
    const uint64_t cap = limits.maxPartBytes;
    UnpackBudget budget{limits.maxTotalBytes, limits.maxTotalBytes};

    // The package relationships name the workbook part; files from simple writers may lack them.
    std::string workbookPart = "xl/workbook.xml";
    {
        std::unordered_map<std::string, Relationship> rels;
        std::vector<std::string> order;
        bool present = false;
        if (!ReadRelationships(z, "", cap, budget, rels, order, present, error)) return fail(*error);
        for (const std::string& id : order)
            if (EndsWith(rels[id].type, "/officeDocument")) {
                workbookPart = rels[id].target;
                break;
            }
    }
    std::string text;
    PartResult pr = ReadPart(z, workbookPart, cap, budget, text, error);
    if (pr == PartResult::Missing) return fail("not a workbook: the archive has no workbook part (" + workbookPart + ")");
    if (pr == PartResult::Failed) return fail(*error);
    pugi::xml_document wb;
    if (!ParseXml(wb, text, workbookPart, error)) return fail(*error);
    pugi::xml_node wbRoot = wb.document_element();
    if (LocalName(wbRoot.name()) != "workbook") return fail("not a workbook: " + workbookPart + " holds no workbook");
    std::string_view d1904 = Child(wbRoot, "workbookPr").attribute("date1904").value();
    m_date1904 = d1904 == "1" || d1904 == "true";

    std::unordered_map<std::string, Relationship> rels;
    std::vector<std::string> order;
    bool relsPresent = false;
    if (!ReadRelationships(z, workbookPart, cap, budget, rels, order, relsPresent, error)) return fail(*error);
    if (!relsPresent) return fail("not a workbook: " + RelsPartOf(workbookPart) + " is missing");

    // The first sheet in workbook order that is a worksheet (chart sheets hold no cells).
    std::string sheetPart;
    ForChildren(Child(wbRoot, "sheets"), "sheet", [&](pugi::xml_node n) {
        if (!sheetPart.empty()) return;
        std::string rid;
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            std::string_view an = a.name();
            if (an.size() > 3 && EndsWith(an, ":id")) rid = a.value();
        }
        auto it = rels.find(rid);
        if (it == rels.end() || !EndsWith(it->second.type, "/worksheet")) return;
        sheetPart = it->second.target;
        m_sheetName = n.attribute("name").value();
    });
    if (sheetPart.empty()) return fail("the workbook has no worksheet");

    std::string sharedPart, stylesPart;
    for (const std::string& id : order) {
        const Relationship& r = rels[id];
        if (sharedPart.empty() && EndsWith(r.type, "/sharedStrings")) sharedPart = r.target;
        if (stylesPart.empty() && EndsWith(r.type, "/styles")) stylesPart = r.target;
    }

    if (!stylesPart.empty()) {
        pr = ReadPart(z, stylesPart, cap, budget, text, error);
        if (pr == PartResult::Failed) return fail(*error);
        if (pr == PartResult::Ok) {
            pugi::xml_document st;
            if (!ParseXml(st, text, stylesPart, error)) return fail(*error);
            pugi::xml_node root = st.document_element();
            std::unordered_map<uint32_t, bool> customDate;
            ForChildren(Child(root, "numFmts"), "numFmt", [&](pugi::xml_node n) {
                customDate[n.attribute("numFmtId").as_uint()] = IsDateFormatCode(n.attribute("formatCode").value());
            });
            ForChildren(Child(root, "cellXfs"), "xf", [&](pugi::xml_node n) {
                uint32_t id = n.attribute("numFmtId").as_uint();
                auto it = customDate.find(id);
                m_dateStyle.push_back(it != customDate.end() ? it->second : IsBuiltInDateFormat(id));
            });
        }
    }

    if (!sharedPart.empty()) {
        pr = ReadPart(z, sharedPart, cap, budget, text, error);
        if (pr == PartResult::Missing) return fail("damaged workbook: the shared strings part " + sharedPart + " is missing");
        if (pr == PartResult::Failed) return fail(*error);
        if (!ReadSharedStrings(text, error)) return fail("damaged part " + sharedPart + ": " + *error);
        // Decoded now: the part's text goes before the sheet is read, not after.
        std::string().swap(text);
    }

    pr = ReadPart(z, sheetPart, cap, budget, text, error);
    if (pr == PartResult::Missing) return fail("damaged workbook: the worksheet part " + sheetPart + " is missing");
    if (pr == PartResult::Failed) return fail(*error);
    if (!ReadSheet(text, error)) return fail("damaged part " + sheetPart + ": " + *error);
    return true;
}

bool XlsxReader::ReadSharedStrings(std::string_view xml, std::string* error) {
    XmlScanner sc(xml);
    std::string raw;
    bool inSi = false;
    size_t tDepth = 0, rPhDepth = 0;
    uint64_t siStart = 0;
    for (;;) {
        XmlScanner::Token tok = sc.Next();
        if (tok == XmlScanner::kEof) return true;
        if (tok == XmlScanner::kError) {
            *error = sc.Error();
            return false;
        }
        size_t depth = sc.Depth();
        if (tok == XmlScanner::kStart) {
            if (depth == 1 && sc.Name() != "sst") {
                *error = "not a shared strings part";
                return false;
            }
            if (depth == 2 && sc.Name() == "si") {
                inSi = true;
                siStart = m_shared.size();
            } else if (inSi && !rPhDepth && sc.Name() == "rPh") {
                rPhDepth = depth;
            } else if (inSi && !rPhDepth && !tDepth && sc.Name() == "t") {
                tDepth = depth;
                raw.clear();
            }
        } else if (tok == XmlScanner::kText) {
            if (tDepth && depth == tDepth && !AppendXmlText(raw, sc.Text(), sc.TextIsCData())) {
                *error = "malformed character reference in a shared string";
                return false;
            }
        } else {  // end; Depth() already counts the element as closed
            if (tDepth && depth + 1 == tDepth) {
                AppendOoxmlString(m_shared, raw);
                tDepth = 0;
            } else if (rPhDepth && depth + 1 == rPhDepth) {
                rPhDepth = 0;
            } else if (inSi && depth + 1 == 2) {
                inSi = false;
                m_sharedIndex.emplace_back(siStart, static_cast<uint32_t>(m_shared.size() - siStart));
            }
        }
    }
}

bool XlsxReader::ReadSheet(std::string_view xml, std::string* error) {
    XmlScanner sc(xml);
    m_rowStart.clear();
    m_text.reserve(xml.size() / 16);
    m_cells.reserve(xml.size() / 40);

    // Depths of the open elements of interest; 0 when not open.
    size_t sheetDataDepth = 0, rowDepth = 0, cellDepth = 0, vDepth = 0, isDepth = 0, tDepth = 0, rPhDepth = 0;
    bool sheetDataDone = false;
    uint64_t rowNumber = 0;  // 1-based number of the open (or last) row
    int64_t lastColumn = -1;
    uint32_t column = 0;
    std::string_view type;
    uint64_t style = 0;
    std::string value, inlineText;

    auto cellRef = [&] { return ColumnName(column) + std::to_string(rowNumber); };
    auto fail = [&](std::string message) {
        *error = std::move(message);
        return false;
    };

    for (;;) {
        XmlScanner::Token tok = sc.Next();
        if (tok == XmlScanner::kError) return fail(sc.Error());
        if (tok == XmlScanner::kEof) break;
        size_t depth = sc.Depth();
        if (tok == XmlScanner::kStart) {
            std::string_view name = sc.Name();
            if (depth == 1) {
                if (name != "worksheet") return fail("not a worksheet");
            } else if (!sheetDataDepth) {
                if (depth == 2 && name == "sheetData" && !sheetDataDone) sheetDataDepth = depth;
            } else if (!rowDepth) {
                if (depth == sheetDataDepth + 1 && name == "row") {
                    rowDepth = depth;
                    uint64_t r = rowNumber + 1;
                    if (sc.HasAttribute("r") && !ParseUint(sc.Attribute("r"), r))
                        return fail("row " + std::to_string(rowNumber + 1) + " has a malformed number");
                    if (r <= rowNumber || r > kMaxRows)
                        return fail("row number " + std::to_string(r) + " is out of order or out of range");
                    while (m_rowStart.size() + 1 < r) m_rowStart.push_back(m_cells.size());
                    m_rowStart.push_back(m_cells.size());
                    rowNumber = r;
                    lastColumn = -1;
                }
            } else if (!cellDepth) {
                if (depth == rowDepth + 1 && name == "c") {
                    cellDepth = depth;
                    column = static_cast<uint32_t>(lastColumn + 1);
                    if (sc.HasAttribute("r")) {
                        std::string_view ref = sc.Attribute("r");
                        uint64_t c = 0;
                        size_t i = 0;
                        while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
                            c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
                            if (++i > 3) break;
                        }
                        uint64_t refRow = 0;
                        if (i == 0 || i > 3 || c > kMaxColumns || !ParseUint(ref.substr(i), refRow) || refRow != rowNumber)
                            return fail("malformed cell reference \"" + std::string(ref) + "\" in row " +
                                        std::to_string(rowNumber));
                        column = static_cast<uint32_t>(c - 1);
                    }
                    if (column >= kMaxColumns) return fail("row " + std::to_string(rowNumber) + " has too many columns");
                    if (static_cast<int64_t>(column) <= lastColumn)
                        return fail("cell " + cellRef() + " is out of order");
                    type = sc.Attribute("t");
                    style = 0;
                    if (sc.HasAttribute("s") && !ParseUint(sc.Attribute("s"), style)) style = 0;
                    value.clear();
                    inlineText.clear();
                }
            } else if (depth == cellDepth + 1 && name == "v") {
                vDepth = depth;
            } else if (depth == cellDepth + 1 && name == "is") {
                isDepth = depth;
            } else if (isDepth && !rPhDepth && name == "rPh") {
                rPhDepth = depth;
            } else if (isDepth && !rPhDepth && !tDepth && name == "t") {
                tDepth = depth;
            }
            continue;
        }
        if (tok == XmlScanner::kText) {
            std::string* into = vDepth && depth == vDepth ? &value : tDepth && depth == tDepth ? &inlineText : nullptr;
            if (into && !AppendXmlText(*into, sc.Text(), sc.TextIsCData()))
                return fail("malformed character reference in cell " + cellRef());
            continue;
        }
        // End tag: Depth() no longer counts the closed element.
        size_t closed = depth + 1;
        if (closed == vDepth) vDepth = 0;
        else if (closed == tDepth) tDepth = 0;
        else if (closed == rPhDepth) rPhDepth = 0;
        else if (closed == isDepth) isDepth = 0;
        else if (closed == cellDepth) {
            cellDepth = 0;
            uint64_t offset = m_text.size();
            if (type == "s") {
                uint64_t index = 0;
                if (!ParseUint(value, index) || index >= m_sharedIndex.size())
                    return fail("cell " + cellRef() + " refers to a shared string that does not exist");
                offset = m_sharedIndex[index].first | kSharedBit;
                m_cells.push_back({column, m_sharedIndex[index].second, offset});
            } else {
                if (type == "inlineStr") {
                    AppendOoxmlString(m_text, inlineText);
                } else if (type == "str") {
                    AppendOoxmlString(m_text, value);
                } else if (type == "b") {
                    m_text += value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
                } else if (type == "d") {
                    if (!AppendIsoDate(m_text, value)) m_text += value;
                } else if (type.empty() || type == "n") {
                    double v = 0;
                    if (value.empty()) {
                    } else if (!ParseDouble(value, v)) {
                        m_text += value;
                    } else if (!(style < m_dateStyle.size() && m_dateStyle[style] &&
                                 AppendSerialDate(m_text, v, m_date1904))) {
                        AppendNumber(m_text, v);
                    }
                } else {  // "e" and anything newer: the value as written
                    m_text += value;
                }
                m_cells.push_back({column, static_cast<uint32_t>(m_text.size() - offset), offset});
            }
            lastColumn = column;
        } else if (closed == rowDepth) {
            rowDepth = 0;
        } else if (closed == sheetDataDepth) {
            sheetDataDepth = 0;
            sheetDataDone = true;
        }
    }
    m_rowStart.push_back(m_cells.size());
    return true;
}

}  // namespace ktv
