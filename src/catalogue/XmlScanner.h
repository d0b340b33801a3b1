#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktv {

// A pull tokenizer for the two large parts of a workbook (sheet, shared strings), which a DOM
// would hold whole. It checks what a well-formedness check must (tag nesting, one root,
// attribute syntax) and nothing more; references in text are checked when the caller decodes
// them (AppendXmlText). DOCTYPE is refused so no entity can expand. Names and texts are views
// into the document, valid while it lives.
class XmlScanner {
public:
    enum Token { kStart, kEnd, kText, kEof, kError };
    struct Attr {
        std::string_view name;   // local name
        std::string_view value;  // raw, entities not decoded
    };
    // Deeper nesting is refused: no real part comes near it, and the open-element stack stays small.
    static constexpr size_t kMaxDepth = 256;

    // A leading UTF-8 byte order mark is skipped.
    explicit XmlScanner(std::string_view doc);

    // After kError, every further call returns kError again.
    Token Next();
    // The local name of the element just started or ended.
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
    // Raw character data: references not decoded, line ends as written.
    std::string_view Text() const { return m_text; }
    bool TextIsCData() const { return m_cdata; }
    // Elements open after the token: a start counts its element, an end no longer does.
    size_t Depth() const { return m_stack.size(); }
    // What is wrong and at which byte of the document.
    const std::string& Error() const { return m_error; }

private:
    Token Fail(const std::string& message);
    bool StartsWith(std::string_view s) const;
    bool SkipPast(std::string_view marker);
    std::string_view TakeName();
    void SkipSpace();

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

// "x:sheet" -> "sheet"; a name without a prefix as it is.
std::string_view XmlLocalName(std::string_view qname);

inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// Appends character data with its entity references decoded and line ends normalised as an
// XML parser reports them; CDATA is only normalised. False on a malformed reference (out then
// holds what came before it).
bool AppendXmlText(std::string& out, std::string_view raw, bool cdata);

}  // namespace ktv
