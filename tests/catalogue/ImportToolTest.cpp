/*
 * Runs the tool's import and gen-catalogue commands as child processes and checks the exit status,
 * the output and the asset left on disk. Inputs are a workbook fixture, broken files made on the
 * spot and generated catalogues; they and the results live in a temporary directory, apart from
 * the fixture, which is read or copied. Written assets are read back in process with
 * ReadCatalogueAsset, so the tests cover the stored songs as well as the messages.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue/CatalogueAsset.h"
#include "catalogue/ReadExcel.h"
#include "catalogue/XlsxWriter.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TempDir;

namespace {

const std::string kFixture = std::string(KTV_FIXTURES_DIR) + "/catalogue_libreoffice.xlsx";

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Tool {
    int status = -1;
    std::string out, err;
};

class ImportTool : public ::testing::Test {
protected:
    TempDir dir;

    Tool Run(const std::vector<std::string>& args) {
        std::string cmd = Quote(KTV_TOOL_PATH);
        for (const std::string& a : args) cmd += " " + Quote(a);
        std::string out = dir.str() + "/stdout", err = dir.str() + "/stderr";
        int rc = std::system((cmd + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
        Tool t;
        t.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        t.out = Slurp(out);
        t.err = Slurp(err);
        return t;
    }
    std::string Path(const std::string& name) const { return dir.str() + "/" + name; }
    // The asset must load with no error text as well as give a value, since a reader may return
    // songs and still report a problem. If nothing loads, the list is empty and the caller's
    // comparison fails too, without touching the empty optional.
    std::vector<std::string> AssetIds(const std::string& path) {
        std::string error;
        auto asset = ReadCatalogueAsset(path, &error);
        EXPECT_TRUE(asset.has_value()) << error;
        EXPECT_EQ(error, "");
        std::vector<std::string> ids;
        if (asset)
            for (const SongRef& s : asset->songDatas) ids.push_back(s->id.str());
        return ids;
    }
};

// The 9 rows are one header, 4 imported songs and 4 skipped rows. Skipped rows alone do not make
// the import fail: the status is still 0.
TEST_F(ImportTool, ImportsTheWorkbookAndReportsTheCounts) {
    Tool t = Run({"import", kFixture, "-o", Path("songs.asset")});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "imported 4 songs, skipped 4 rows\n");
    EXPECT_NE(t.err.find("ReadExcel rows: 9"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("ReadExcel skipped sheet row 4, id \"100003\""), std::string::npos) << t.err;
    EXPECT_EQ(AssetIds(Path("songs.asset")), (std::vector<std::string>{"100001", "100002", "100005", "100008"}));
}

TEST_F(ImportTool, WithoutAWorkbookReadsTheDefaultOne) {
    std::filesystem::create_directories(Path("assets"));
    std::ofstream(Path("ktv.toml")) << "[paths]\nassets_dir = \"" << Path("assets") << "\"\ndata_dir = \"" << Path("data")
                                    << "\"\n";
    // This run has to come before the fixture is copied into place: it shows that the default path
    // is built from assets_dir, and that a failed import creates no asset.
    Tool missing = Run({"--config", Path("ktv.toml"), "import", "-o", Path("songs.asset")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(Path("assets") + "/20250225NY.xlsx"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(Path("songs.asset")));

    std::filesystem::copy_file(kFixture, Path("assets/20250225NY.xlsx"));
    Tool t = Run({"--config", Path("ktv.toml"), "import", "-o", Path("songs.asset")});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "imported 4 songs, skipped 4 rows\n");
    EXPECT_EQ(AssetIds(Path("songs.asset")).size(), 4u);
}

TEST_F(ImportTool, NotAWorkbookFailsAndWritesNothing) {
    std::ofstream(Path("list.xlsx")) << "id,title\n1,愛\n";
    // A valid zip archive without a workbook part, so the failure comes from the contents and not
    // from the container.
    XlsxWriter::WriteParts(Path("other.xlsx"), {{"content.xml", "<office:document/>"}}, nullptr);
    std::string good = Slurp(kFixture);
    // A zip archive keeps its central directory at the end, so keeping the first two thirds (6000
    // bytes of a 9000-byte file) removes it while the start still looks like an archive.
    std::ofstream(Path("cut.xlsx"), std::ios::binary) << good.substr(0, good.size() * 2 / 3);

    std::filesystem::create_directory(Path("folder.xlsx"));
    struct Case {
        const char* file;
        std::string message;
    };
    for (const Case& c : {Case{"list.xlsx", "not a workbook: the file is not a zip archive"},
                          Case{"other.xlsx", "not a workbook: the archive has no workbook part"},
                          Case{"cut.xlsx", "damaged workbook: the file is cut short (its end is missing); copy or download it again"},
                          Case{"folder.xlsx", "not a workbook: " + Path("folder.xlsx") + " is a folder; choose the .xlsx file itself"},
                          Case{"absent.xlsx", "cannot open the file"}}) {
        SCOPED_TRACE(c.file);
        Tool t = Run({"import", Path(c.file), "-o", Path("new.asset")});
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.out, "");
        EXPECT_NE(t.err.find("ktvtool import: " + Path(c.file) + ": " + c.message), std::string::npos) << t.err;
        EXPECT_FALSE(std::filesystem::exists(Path("new.asset")));
        // An asset already there is left as it was.
        std::ofstream(Path("old.asset")) << "previous";
        // The output path now holds a file, so a tool that opened or truncated it before checking
        // the workbook would lose the old contents.
        EXPECT_EQ(Run({"import", Path(c.file), "-o", Path("old.asset")}).status, 1);
        EXPECT_EQ(Slurp(Path("old.asset")), "previous");
    }
    // Failed imports must not leave temporary files behind either; this looks at the names left by
    // the whole loop.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(ImportTool, SettingsFileWithAPasswordOthersMayReadIsWarnedAboutOnce) {
    std::string config = Path("ktv.toml");
    std::ofstream(config) << "[content]\nftp_password = \"secret\"\n[paths]\ndata_dir = \"" << Path("data")
                          << "\"\nassets_dir = \"" << Path("assets") << "\"\n";
    const std::string warning = config + " holds ftp_password and other users of this device may read it";
    // Sets the mode outright, so the outcome does not depend on the umask: 0644 lets group and
    // others read the file, while 0600 further down limits it to the owner and must silence the
    // warning.
    std::filesystem::permissions(config, std::filesystem::perms(0644));
    Tool t = Run({"--config", config, "import", kFixture, "-o", Path("songs.asset")});
    EXPECT_EQ(t.status, 0) << t.err;
    size_t first = t.err.find(warning);
    // Has to be fatal: with first at npos, first + 1 wraps to 0 and the search for a second
    // warning would start at the beginning of the text.
    ASSERT_NE(first, std::string::npos) << t.err;
    EXPECT_EQ(t.err.find(warning, first + 1), std::string::npos) << "once: " << t.err;
    EXPECT_EQ(t.err.find("secret"), std::string::npos) << "the password itself is never printed";
    std::filesystem::permissions(config, std::filesystem::perms(0600));
    t = Run({"--config", config, "import", kFixture, "-o", Path("songs.asset")});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err.find(warning), std::string::npos) << t.err;
}

// In order: no -o, -o without a value, two workbooks, no song count, a count that is not a number,
// an output extension that is not accepted, and a seed that is not a number. They share status 2
// and the usage text.
TEST_F(ImportTool, UsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", kFixture}, {"import", kFixture, "-o"}, {"import", "a.xlsx", "b.xlsx", "-o", "x"},
          {"gen-catalogue", "-o", "x.xlsx"}, {"gen-catalogue", "ten", "-o", "x.xlsx"},
          {"gen-catalogue", "10", "-o", "x.csv"}, {"gen-catalogue", "10", "--seed", "s", "-o", "x.asset"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Tool t = Run(args);
        EXPECT_EQ(t.status, 2);
        EXPECT_NE(t.err.find("usage: ktvtool"), std::string::npos) << t.err;
    }
}

// One count and seed go two ways, straight to an asset and through a workbook plus import, and
// must end in equal songs. This ties the workbook writer and the importer together: a field lost
// on the way shows up as a differing record.
TEST_F(ImportTool, GeneratedWorkbookImportsToTheGeneratedAsset) {
    Tool gx = Run({"gen-catalogue", "300", "--seed", "5", "-o", Path("gen.xlsx")});
    ASSERT_EQ(gx.status, 0) << gx.err;
    EXPECT_EQ(gx.out, "generated 300 songs (seed 5) to " + Path("gen.xlsx") + "\n");
    Tool ga = Run({"gen-catalogue", "300", "--seed", "5", "-o", Path("gen.asset")});
    ASSERT_EQ(ga.status, 0) << ga.err;
    Tool imp = Run({"import", Path("gen.xlsx"), "-o", Path("imported.asset")});
    ASSERT_EQ(imp.status, 0) << imp.err;
    EXPECT_EQ(imp.out, "imported 300 songs, skipped 0 rows\n");

    std::string e1, e2;
    auto direct = ReadCatalogueAsset(Path("gen.asset"), &e1);
    auto viaWorkbook = ReadCatalogueAsset(Path("imported.asset"), &e2);
    ASSERT_TRUE(direct && viaWorkbook) << e1 << e2;
    ASSERT_EQ(direct->songDatas.size(), 300u);
    ASSERT_EQ(viaWorkbook->songDatas.size(), 300u);
    // Dereferences both sides to compare the records by value; the shared pointers themselves
    // would differ even for equal songs.
    for (size_t i = 0; i < 300; ++i) ASSERT_TRUE(*direct->songDatas[i] == *viaWorkbook->songDatas[i]) << "song " << i;

    // Guards against a seed that is ignored, which the comparison above could not notice.
    Tool other = Run({"gen-catalogue", "300", "--seed", "6", "-o", Path("other.asset")});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(Slurp(Path("other.asset")), Slurp(Path("gen.asset")));
}

}  // namespace
