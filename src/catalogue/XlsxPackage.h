#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct zip;

namespace ktv {

// A workbook's package: the zip archive, its parts and the relationships between them. Every
// part read is charged against a cap for that part and one for all parts together, against zip
// bombs; the cap applies to the bytes actually unpacked, not to the sizes the archive declares.
class XlsxPackage {
public:
    enum class PartResult { Ok, Missing, Failed };
    struct Relationship {
        std::string type;
        std::string target;  // resolved part name
    };
    struct Relationships {
        std::unordered_map<std::string, Relationship> byId;
        std::vector<std::string> order;  // ids as written
        bool present = false;            // whether the relationships part exists
    };

    XlsxPackage(uint64_t maxPartBytes, uint64_t maxTotalBytes);
    ~XlsxPackage();
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;

    // False with *error in words a user understands (a folder, a file cut short, not a zip).
    bool Open(const std::string& path, std::string* error);
    // bytes must live as long as the package.
    bool OpenBytes(std::span<const uint8_t> bytes, std::string* error);

    // The part's bytes into out (cleared first). Names match regardless of case. Missing sets
    // no error; Failed does (damaged, or over a cap).
    PartResult ReadPart(const std::string& name, std::string& out, std::string* error);
    // The relationships of sourcePart ("" for the package's own), external ones left out. A
    // missing relationships part is no failure: rels.present says whether there was one.
    bool ReadRelationships(const std::string& sourcePart, Relationships& rels, std::string* error);

    // "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
    static std::string RelsPartOf(const std::string& part);

private:
    struct ZipCloser {
        void operator()(struct zip* z) const;
    };

    std::unique_ptr<struct zip, ZipCloser> m_zip;
    uint64_t m_partCap;
    uint64_t m_totalCap;   // for the message
    uint64_t m_totalLeft;  // what the parts read so far may still unpack to, all together
};

}  // namespace ktv
