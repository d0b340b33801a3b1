/*
 * Finds the parts that matter in a workbook package and feeds them to the sheet reader. The
 * package relationships lead to the workbook part, and the workbook's own relationships to the
 * first worksheet, the styles and the shared strings. Styles and shared strings are read before
 * the cells, since both are needed to turn a cell into text. Both Open functions clear the earlier
 * result, build a package that lives just for the call and share ReadPackage, which clears the
 * sheet again when it fails.
 */
#include "catalogue/XlsxReader.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/XlsxDate.h"
#include "catalogue/XlsxPackage.h"
#include "catalogue/XmlTree.h"

namespace ktv {

namespace {

using PartResult = XlsxPackage::PartResult;

// Relationship types are compared by their ending because the strict and transitional forms of the
// format use different namespace prefixes for the same type.
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool XlsxReader::Open(const std::string& path, std::string* error, const Limits& limits) {
    std::string scratch;
    // Lets the caller pass null; the code below can then write *error without checking.
    if (!error) error = &scratch;
    Clear();
    XlsxPackage package(limits.maxPartBytes, limits.maxTotalBytes);
    return package.Open(path, error) && ReadPackage(package, error);
}

bool XlsxReader::OpenBytes(std::span<const uint8_t> bytes, std::string* error, const Limits& limits) {
    std::string scratch;
    if (!error) error = &scratch;
    Clear();
    XlsxPackage package(limits.maxPartBytes, limits.maxTotalBytes);
    return package.OpenBytes(bytes, error) && ReadPackage(package, error);
}

void XlsxReader::Clear() {
    m_sheetName.clear();
    m_sheet.Clear();
}

bool XlsxReader::ReadPackage(XlsxPackage& package, std::string* error) {
    // Takes the message by value, so passing *error itself, or text built from it, works.
    auto fail = [&](std::string message) {
        Clear();
        *error = std::move(message);
        return false;
    };
    // The package relationships name the workbook part; files from simple writers may lack them.
    std::string workbookPart = "xl/workbook.xml";
    {
        XlsxPackage::Relationships rels;
        if (!package.ReadRelationships("", rels, error)) return fail(*error);
        for (const std::string& id : rels.order)
            if (EndsWith(rels.byId[id].type, "/officeDocument")) {
                workbookPart = rels.byId[id].target;
                break;
            }
    }
    std::string text;
    PartResult pr = package.ReadPart(workbookPart, text, error);
    if (pr == PartResult::Missing)
        return fail("not a workbook: the archive has no workbook part (" + workbookPart + ")");
    if (pr == PartResult::Failed) return fail(*error);
    pugi::xml_document wb;
    if (!ParseXmlPart(wb, text, workbookPart, error)) return fail(*error);
    pugi::xml_node wbRoot = wb.document_element();
    if (XmlLocalName(wbRoot.name()) != "workbook")
        return fail("not a workbook: " + workbookPart + " holds no workbook");
    // A missing attribute reads as an empty string, which selects the 1900 system.
    std::string_view d1904 = XmlChild(wbRoot, "workbookPr").attribute("date1904").value();
    const bool date1904 = d1904 == "1" || d1904 == "true";

    XlsxPackage::Relationships rels;
    if (!package.ReadRelationships(workbookPart, rels, error)) return fail(*error);
    // Sheets name their parts through relationship ids, so without this part no worksheet could be
    // found.
    if (!rels.present) return fail("not a workbook: " + XlsxPackage::RelsPartOf(workbookPart) + " is missing");

    // The first sheet in workbook order that is a worksheet (chart sheets hold no cells).
    std::string sheetPart;
    ForEachXmlChild(XmlChild(wbRoot, "sheets"), "sheet", [&](pugi::xml_node n) {
        if (!sheetPart.empty()) return;
        std::string rid;
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            // The namespace prefix is the writer's choice, so "r:id" is matched by its ending. The
            // colon keeps "sheetId" from matching.
            std::string_view an = a.name();
            if (an.size() > 3 && EndsWith(an, ":id")) rid = a.value();
        }
        auto it = rels.byId.find(rid);
        // A sheet with an unknown id or another type is passed over and the next one tried.
        if (it == rels.byId.end() || !EndsWith(it->second.type, "/worksheet")) return;
        sheetPart = it->second.target;
        m_sheetName = n.attribute("name").value();
    });
    if (sheetPart.empty()) return fail("the workbook has no worksheet");

    std::string sharedPart, stylesPart;
    for (const std::string& id : rels.order) {
        // Ids in order were stored in byId too, so this lookup inserts nothing.
        const XlsxPackage::Relationship& r = rels.byId[id];
        if (sharedPart.empty() && EndsWith(r.type, "/sharedStrings")) sharedPart = r.target;
        if (stylesPart.empty() && EndsWith(r.type, "/styles")) stylesPart = r.target;
    }

    std::vector<bool> dateStyle;  // per cellXfs index
    if (!stylesPart.empty()) {
        pr = package.ReadPart(stylesPart, text, error);
        if (pr == PartResult::Failed) return fail(*error);
        // A missing styles part is tolerated: dateStyle stays empty and date serials come out as
        // plain numbers.
        if (pr == PartResult::Ok) {
            pugi::xml_document st;
            if (!ParseXmlPart(st, text, stylesPart, error)) return fail(*error);
            pugi::xml_node root = st.document_element();
            std::unordered_map<uint32_t, bool> customDate;
            ForEachXmlChild(XmlChild(root, "numFmts"), "numFmt", [&](pugi::xml_node n) {
                customDate[n.attribute("numFmtId").as_uint()] = IsDateFormatCode(n.attribute("formatCode").value());
            });
            ForEachXmlChild(XmlChild(root, "cellXfs"), "xf", [&](pugi::xml_node n) {
                uint32_t id = n.attribute("numFmtId").as_uint();
                // A custom definition wins over the built-in ranges, even when it says the id is
                // no date. One entry is pushed for each xf, because cells name a style by
                // position: s="2" looks up dateStyle[2].
                auto it = customDate.find(id);
                dateStyle.push_back(it != customDate.end() ? it->second : IsBuiltInDateFormat(id));
            });
        }
    }

    if (!sharedPart.empty()) {
        pr = package.ReadPart(sharedPart, text, error);
        // Unlike styles, this part cannot be done without, because string cells hold just an index
        // into it.
        if (pr == PartResult::Missing)
            return fail("damaged workbook: the shared strings part " + sharedPart + " is missing");
        if (pr == PartResult::Failed) return fail(*error);
        if (!m_sheet.ReadSharedStrings(text, error)) return fail("damaged part " + sharedPart + ": " + *error);
        // Decoded now: the part's text goes before the sheet is read, not after.
        std::string().swap(text);
    }

    // ReadPart clears text first, so one buffer serves part after part.
    pr = package.ReadPart(sheetPart, text, error);
    if (pr == PartResult::Missing) return fail("damaged workbook: the worksheet part " + sheetPart + " is missing");
    if (pr == PartResult::Failed) return fail(*error);
    if (!m_sheet.ReadCells(text, dateStyle, date1904, error)) return fail("damaged part " + sheetPart + ": " + *error);
    return true;
}

}  // namespace ktv
