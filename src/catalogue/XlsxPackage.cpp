/*
 * Opens a zip archive through libzip, from a path or from memory, unpacks named parts into strings
 * and reads the relationship parts that link them. One of the open functions must succeed before a
 * part is read. ReadRelationships goes through ReadPart, so relationship parts draw on the same
 * running budget as the rest, and a part read twice is charged twice. Failures come back as text
 * in *error, which must not be null here.
 */
#include "catalogue/XlsxPackage.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "catalogue/XmlTree.h"

namespace ktv {

namespace {

std::string Mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Part names resolve against the folder of the part that refers to them.
std::string ResolveTarget(const std::string& sourcePart, std::string_view target) {
    // From "xl/workbook.xml", the target "../docProps/app.xml" joins to "xl/../docProps/app.xml"
    // and comes out as "docProps/app.xml". A leading slash starts at the package root instead.
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        size_t slash = sourcePart.rfind('/');
        joined = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + std::string(target);
    }
    std::vector<std::string> segments;
    size_t start = 0;
    // After the last segment start becomes size + 1, which ends the loop.
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string seg = joined.substr(start, end - start);
        if (seg == "..") {
            // A ".." above the root is ignored.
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

// A workbook's first bytes are a zip entry's header; one that has them but no zip directory
// at its end was cut short (a copy or download that stopped), not some other kind of file.
bool BeginsAsZip(std::span<const uint8_t> head) {
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

std::string OpenErrorText(zip_error_t& ze, bool beginsAsZip) {
    int code = zip_error_code_zip(&ze);
    // Copied, because the text libzip returns belongs to ze and goes with zip_error_fini.
    std::string why = zip_error_strerror(&ze);
    if (code == ZIP_ER_NOZIP && beginsAsZip)
        return "damaged workbook: the file is cut short (its end is missing); copy or download it again";
    if (code == ZIP_ER_NOZIP) return "not a workbook: the file is not a zip archive";
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) return "cannot open the file: " + why;
    return "damaged zip archive: " + why;
}

}  // namespace

// Discarding frees the archive without trying to write changes, which suits one opened read-only.
void XlsxPackage::ZipCloser::operator()(zip_t* z) const { zip_discard(z); }

XlsxPackage::XlsxPackage(uint64_t maxPartBytes, uint64_t maxTotalBytes)
    : m_partCap(maxPartBytes), m_totalCap(maxTotalBytes), m_totalLeft(maxTotalBytes) {}

XlsxPackage::~XlsxPackage() = default;

bool XlsxPackage::Open(const std::string& path, std::string* error) {
    std::error_code fsError;
    // The error_code overload does not throw; a path that cannot be examined counts as no folder
    // and is left for zip_open to report.
    if (std::filesystem::is_directory(path, fsError)) {
        *error = "not a workbook: " + path + " is a folder; choose the .xlsx file itself";
        return false;
    }
    int zerr = 0;
    m_zip.reset(zip_open(path.c_str(), ZIP_RDONLY, &zerr));
    if (!m_zip) {
        // The file is opened once more for its first four bytes, which help word the message. If
        // that fails too, got stays 0 and the file does not count as a zip.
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
    return true;
}

bool XlsxPackage::OpenBytes(std::span<const uint8_t> bytes, std::string* error) {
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
    // A null source skips the open and leaves in ze the reason it could not be made.
    m_zip.reset(source ? zip_open_from_source(source, ZIP_RDONLY, &ze) : nullptr);
    if (!m_zip) {
        if (source) zip_source_free(source);  // the archive owns it only once opened
        *error = OpenErrorText(ze, BeginsAsZip(bytes));
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    return true;
}

XlsxPackage::PartResult XlsxPackage::ReadPart(const std::string& name, std::string& out, std::string* error) {
    zip_t* z = m_zip.get();
    out.clear();
    zip_int64_t index = zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return PartResult::Missing;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        *error = "damaged zip entry " + name + ": " + zip_strerror(z);
        return PartResult::Failed;
    }
    // The tighter cap applies and also picks the message: with 10 MiB left in total and a part cap
    // of 256 MiB, a 20 MiB part is reported as the workbook being too large.
    const bool totalBinds = m_totalLeft < m_partCap;
    const uint64_t cap = totalBinds ? m_totalLeft : m_partCap;
    auto tooLarge = [&] {
        if (totalBinds)
            *error = "the workbook unpacks to more than " + Mib(m_totalCap) + " (at part " + name +
                     "), far more than a song catalogue needs: it is damaged or not a catalogue";
        else
            *error = "part " + name + " is larger than the " + std::to_string(cap) + "-byte limit (a zip bomb?)";
        return PartResult::Failed;
    };
    // A declared size over the cap is turned away before anything is unpacked.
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
    // For a declared 100 bytes the first read asks for 101 and gets 100, and the second gets 0 and
    // ends the loop.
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
        // Cuts off the zero bytes that resize added beyond what was read.
        out.resize(have + static_cast<size_t>(n));
        // Checked after each chunk, so out passes the cap by at most one chunk before reading
        // stops.
        if (out.size() > cap) {
            zip_fclose(f);
            out.clear();
            return tooLarge();
        }
        if (n == 0) break;
        // A filled buffer means there may be more to come, so a small first chunk gives way to
        // full-size ones.
        if (static_cast<size_t>(n) == chunk) chunk = kChunk;
    }
    // A failed close counts as damage even though the bytes were read, so the text is dropped as
    // well.
    if (zip_fclose(f) != 0) {
        *error = "damaged part " + name + " (checksum or size mismatch)";
        out.clear();
        return PartResult::Failed;
    }
    // Charged only once the part is read in full. The size is at most cap, and cap at most
    // m_totalLeft, so this cannot wrap below zero.
    m_totalLeft -= out.size();
    return PartResult::Ok;
}

std::string XlsxPackage::RelsPartOf(const std::string& part) {
    size_t slash = part.rfind('/');
    // An empty part gives "_rels/.rels", the package's own relationships.
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

bool XlsxPackage::ReadRelationships(const std::string& sourcePart, Relationships& rels, std::string* error) {
    std::string relsPart = RelsPartOf(sourcePart);
    std::string text;
    PartResult pr = ReadPart(relsPart, text, error);
    rels.present = pr == PartResult::Ok;
    if (pr == PartResult::Failed) return false;
    if (pr == PartResult::Missing) return true;
    pugi::xml_document doc;
    if (!ParseXmlPart(doc, text, relsPart, error)) return false;
    pugi::xml_node root = doc.document_element();
    ForEachXmlChild(root, "Relationship", [&](pugi::xml_node n) {
        if (std::string_view(n.attribute("TargetMode").value()) == "External") return;
        std::string id = n.attribute("Id").value();
        // Entries are added to what rels already holds. A repeated Id replaces the earlier
        // relationship but is listed again in order.
        rels.byId[id] = Relationship{n.attribute("Type").value(), ResolveTarget(sourcePart, n.attribute("Target").value())};
        rels.order.push_back(id);
    });
    return true;
}

}  // namespace ktv
