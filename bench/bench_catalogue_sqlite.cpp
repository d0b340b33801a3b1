// Our catalogue side by side with SQLite holding the same songs, in one run.
//   bench_catalogue_sqlite [--songs N] [--rounds R] [--ms-per-side M]
// SQLite gets the indexes a competent developer would add for these screens (one covering
// index per order and per category, the initials columns indexed, prepared statements reused)
// and runs twice: in memory and on disk (a file in the page cache). Every query runs in
// rounds; in each round our side and each SQLite side run for the same time, one after the
// other, so a noisy machine slows all sides alike; the table gives the median of the rounds
// and the ratio SQLite / ours. "page" is the first 7 songs of the result (LIMIT 7), "full" the
// whole result. The open figures come from fresh child processes (the file in the page cache).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/Services.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueGenerator.h"
#include "catalogue/SongDataManager.h"
#include "catalogue/SongView.h"

// Keeps results observable.
void benchmark_sink(const void* p);

namespace {

using namespace ktv;
using Clock = std::chrono::steady_clock;

// Rows in a page. OpenChild's SQL spells the same number out as LIMIT 7 and RunOpenChild demands
// exactly kPage rows, so the two must change together.
constexpr int kPage = 7;

void Die(const std::string& what) {
    std::fprintf(stderr, "bench_catalogue_sqlite: %s\n", what.c_str());
    std::exit(1);
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// One SQLite connection and the statements prepared on it. It owns both: callers hold plain
// sqlite3_stmt pointers, must not finalize them and must not use them once the Db is gone.
class Db {
public:
    explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) Die("sqlite open " + path);
    }
    ~Db() {
        // Statements go first: sqlite3_close answers SQLITE_BUSY while one is unfinalized and
        // leaves the connection open.
        for (auto* s : m_statements) sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    void Exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) Die(std::string("sqlite: ") + err + " in " + sql);
    }
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            Die(std::string("sqlite prepare: ") + sqlite3_errmsg(m_db) + " in " + sql);
        m_statements.push_back(s);
        return s;
    }
    sqlite3* get() { return m_db; }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// Steps a statement to its end (or limit rows) reading what a list row shows; returns the rows.
size_t Rows(sqlite3_stmt* s, int limit = -1) {
    size_t rows = 0;
    while ((limit < 0 || int(rows) < limit) && sqlite3_step(s) == SQLITE_ROW) {
        // Reading each column is part of the work being compared: a side that stepped over rows
        // without fetching their values would look faster than a list that shows them.
        for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
            if (sqlite3_column_type(s, c) == SQLITE_TEXT) benchmark_sink(sqlite3_column_text(s, c));
            else benchmark_sink(reinterpret_cast<const void*>(sqlite3_column_int64(s, c)));
        }
        ++rows;
    }
    // Makes the statement ready to run again and ends its read, even when the limit stopped it
    // half way. Bindings survive a reset, so a value stays bound until it is replaced.
    sqlite3_reset(s);
    return rows;
}

// The 40 text columns. CREATE TABLE and the insert loop both walk this array, and the INSERT names
// no columns, so this order is the table's order. Each name must be one FindSongField knows, as
// its result is dereferenced at once.
const char* kSchemaFields[] = {"id", "video_file", "title", "singer", "language", "area", "genre", "mood",
                               "singer_zhuyin_first_char", "singer_pinyin_first_char", "title_zhuyin_first_char",
                               "title_pinyin_first_char", "sex", "featuring", "antiphonal", "vendor", "is_new",
                               "vocal", "add_date", "activity_tag1", "description", "file_cd", "sort", "rlsound",
                               "rlsound2", "ch", "add_no", "light", "newer", "son1", "son2", "son3", "ok", "machine",
                               "video_length", "tv", "activity_tag2", "activity_tag3", "version", "activity_tagEX"};

// The same songs, rowid = catalogue index, with the indexes these queries want.
void FillSqlite(Db& db, const SongDictionary& songs) {
    std::string create = "CREATE TABLE songs(rowid INTEGER PRIMARY KEY";
    for (const char* f : kSchemaFields) create += std::string(", ") + f + " TEXT NOT NULL";
    create += ", title_word_count INT, last_name_strokes INT, request_count INT NOT NULL, volume INT, isYoutube INT,"
              " liveNow INT, add_ticks INT NOT NULL)";
    db.Exec(create);
    // One placeholder for the rowid, 40 for the text fields and 7 for the numbers: 1 + 40 + 7 =
    // 48. Another numeric column above needs the 7 raised and a bind below in the same position.
    std::string insert = "INSERT INTO songs VALUES(?";
    for (size_t i = 0; i < std::size(kSchemaFields) + 7; ++i) insert += ",?";
    insert += ")";
    db.Exec("BEGIN");
    sqlite3_stmt* ins = db.Prepare(insert);
    for (size_t i = 0; i < songs.size(); ++i) {
        const SongData& s = *songs[i];
        // c walks the 1-based placeholders. The rowid is the catalogue index, which makes ORDER BY
        // rowid the catalogue's order and lets the count update find its row by index.
        int c = 1;
        sqlite3_bind_int64(ins, c++, int64_t(i));
        for (const char* f : kSchemaFields) {
            std::string_view v = (s.*FindSongField(f)->str).view();
            // With SQLITE_STATIC, SQLite keeps the pointer and makes no copy, so the bytes have to
            // stay in place until the step below. The next song rebinds each placeholder before it
            // steps again.
            sqlite3_bind_text(ins, c++, v.data(), int(v.size()), SQLITE_STATIC);
        }
        sqlite3_bind_int(ins, c++, s.title_word_count);
        sqlite3_bind_int(ins, c++, s.last_name_strokes);
        sqlite3_bind_int(ins, c++, s.request_count);
        sqlite3_bind_int(ins, c++, s.volume);
        sqlite3_bind_int(ins, c++, s.isYoutube);
        sqlite3_bind_int(ins, c++, s.liveNow);
        sqlite3_bind_int64(ins, c++, s.add_DateTime.ticks);
        if (sqlite3_step(ins) != SQLITE_DONE) Die("insert");
        sqlite3_reset(ins);
    }
    db.Exec("COMMIT");
    // Covering: every index also holds what a list row shows (id, title, singer), so no query
    // here reads the table; each ORDER BY is an index order, each category list an index range
    // already in the list's order.
    const std::string shown = ", id, title, singer)";
    // The indexes are built once the rows are in, instead of being updated at each insert. This
    // one also makes Exec end the run if two songs share an id.
    db.Exec("CREATE UNIQUE INDEX songs_id ON songs(id)");
    db.Exec("CREATE INDEX songs_date ON songs(add_ticks DESC, rowid" + shown);
    db.Exec("CREATE INDEX songs_date_count ON songs(add_ticks DESC, request_count DESC, rowid" + shown);
    db.Exec("CREATE INDEX songs_count ON songs(request_count DESC, rowid" + shown);
    // Rows with one value lie together, newest first, so WHERE mood = ?1 ORDER BY add_ticks DESC,
    // rowid reads one stretch of the index without a sort, and a limit of 7 stops after seven
    // entries.
    for (const char* f : {"singer", "language", "area", "mood", "activity_tag1"})
        db.Exec(std::string("CREATE INDEX songs_by_") + f + " ON songs(" + f + ", add_ticks DESC, rowid" + shown);
    // The order here is initials first, rowid second. A range from "ab" to "ac" can cover both
    // "ab" and "abz": rows are in rowid order within each value, but not across the whole range.
    for (const char* f : {"title_pinyin_first_char", "title_zhuyin_first_char"})
        db.Exec(std::string("CREATE INDEX songs_") + f + " ON songs(" + f + ", rowid" + shown);
    // Singer and rowid are all that the grouped singer query reads beside the initials, so this
    // index can answer it alone.
    for (const char* f : {"singer_pinyin_first_char", "singer_zhuyin_first_char"})
        db.Exec(std::string("CREATE INDEX songs_") + f + " ON songs(" + f + ", singer, rowid)");
    db.Exec("ANALYZE");
}

// The statements of every query, prepared once.
struct SqlQueries {
    explicit SqlQueries(Db& db) : db(db) {
        const std::string row = "SELECT rowid, id, title, singer FROM songs ";
        // Pass 0 prepares the whole-result set, pass 1 the same queries with a row limit. The
        // limit is ?9 in each limited query, so it is bound at one fixed index whatever other
        // parameters the query has.
        for (int limited = 0; limited < 2; ++limited) {
            const std::string lim = limited ? " LIMIT ?9" : "";
            auto& q = limited ? page : full;
            q.titlePinyin = db.Prepare(row + "WHERE title_pinyin_first_char >= ?1 AND title_pinyin_first_char < ?2 ORDER BY rowid" + lim);
            q.titleZhuyin = db.Prepare(row + "WHERE title_zhuyin_first_char >= ?1 AND title_zhuyin_first_char < ?2 ORDER BY rowid" + lim);
            q.singerPinyin = db.Prepare("SELECT singer FROM songs WHERE singer_pinyin_first_char >= ?1 AND singer_pinyin_first_char < ?2 GROUP BY singer ORDER BY min(rowid)" + lim);
            // instr matches the text anywhere in the field, so no index range can narrow the
            // search and rows are tested one by one. Title and singer are separate statements
            // because freeRows takes title hits before singer hits.
            q.freeTitle = db.Prepare(row + "WHERE instr(title, ?1) > 0 ORDER BY rowid" + lim);
            q.freeSinger = db.Prepare(row + "WHERE instr(singer, ?1) > 0 ORDER BY rowid" + lim);
            q.all = db.Prepare(row + "ORDER BY add_ticks DESC, rowid" + lim);
            // The ranked lists stop at 70 rows even in the full set, the length the last table's
            // heading gives. RunTable reports it if our lists differ in size.
            q.newRank = db.Prepare(row + "ORDER BY add_ticks DESC, request_count DESC, rowid LIMIT " + (limited ? "?9" : "70"));
            q.hot = db.Prepare(row + "ORDER BY request_count DESC, rowid LIMIT " + (limited ? "?9" : "70"));
            // category is used by position: the names, types and values arrays in main must keep
            // this order.
            for (const char* f : {"singer", "language", "area", "mood", "activity_tag1"})
                q.category.push_back(db.Prepare(row + "WHERE " + f + " = ?1 ORDER BY add_ticks DESC, rowid" + lim));
        }
        setCount = db.Prepare("UPDATE songs SET request_count = ?1 WHERE rowid = ?2");
        count = db.Prepare("SELECT count(*) FROM songs WHERE title_pinyin_first_char >= ?1 AND title_pinyin_first_char < ?2");
    }
    struct Set {
        sqlite3_stmt *titlePinyin, *titleZhuyin, *singerPinyin, *freeTitle, *freeSinger, *all, *newRank, *hot;
        std::vector<sqlite3_stmt*> category;
    };
    Db& db;
    Set full{}, page{};
    sqlite3_stmt* setCount;
    sqlite3_stmt* count;
};

// The texts greater than every text that begins with prefix: prefix with its last byte raised
// (a byte 0xff would carry; the bench's prefixes never end in one).
std::string UpperBound(std::string prefix) {
    // prefix <= x < bound holds the texts that start with prefix, compared byte by byte: "ab"
    // gives "ac", and "ab" and "abz" fall inside. For "ㄅ" (E3 84 85) the bound is E3 84 86, which
    // is "ㄆ". The prefix must not be empty, as back() needs a byte.
    prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// SQLITE_TRANSIENT makes SQLite copy the text at once. Callers need that: UpperBound's result is a
// temporary, gone before the statement is stepped.
void Bind(sqlite3_stmt* s, int i, const std::string& text) { sqlite3_bind_text(s, i, text.data(), int(text.size()), SQLITE_TRANSIENT); }

}  // namespace

// Keeps results observable without the benchmark library.
void benchmark_sink(const void* p) {
    // The empty assembly emits no instruction, but it takes p as an input and declares memory as
    // touched, so the compiler has to produce the value and cannot drop the work behind it.
    asm volatile("" : : "r"(p) : "memory");
}

namespace {

// One table row: the same query as three callables, each returning its number of results. They
// refer to main's locals and to prepared statements, so they must run while those are alive.
struct Sides {
    std::string name;
    std::function<size_t()> ours, sqlMem, sqlDisk;
};

// Runs fn repeatedly for about ms milliseconds; returns microseconds per call.
double TimeFor(const std::function<size_t()>& fn, double ms, size_t& results) {
    using std::chrono::duration;
    // At least one call is made and the last may overrun, so the division uses the time that
    // really passed. With ms = 30 and calls of 12 ms the clock reads 12, 24, 36: three calls, 36 /
    // 3 = 12 ms, returned as 12000.
    size_t calls = 0;
    auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(duration<double, std::milli>(ms));
    Clock::time_point now;
    do {
        results = fn();
        ++calls;
        now = Clock::now();
    } while (now < until);
    return duration<double, std::micro>(now - start).count() / double(calls);
}

// Sorts its own copy. Of 7 values it takes index 3, the middle one; of an even number, the upper
// of the middle two, so 4 values give index 2. No values give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// With these defaults a table row takes at least 7 rounds × 3 sides × 30 ms = 630 ms.
struct Options {
    size_t songs = 100000;
    int rounds = 7;
    double msPerSide = 30;
};

void RunTable(const std::vector<Sides>& rows, const Options& o) {
    std::printf("| query | results | ours µs | SQLite memory µs | SQLite disk µs | memory / ours | disk / ours |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Sides& r : rows) {
        std::vector<double> a, b, c;
        size_t results = 0, sqlResults = 0, diskResults = 0;
        for (int round = 0; round < o.rounds; ++round) {
            a.push_back(TimeFor(r.ours, o.msPerSide, results));
            b.push_back(TimeFor(r.sqlMem, o.msPerSide, sqlResults));
            c.push_back(TimeFor(r.sqlDisk, o.msPerSide, diskResults));
        }
        // A difference in the number of results goes to stderr, which keeps the table on stdout
        // whole; the row is printed all the same.
        if (results != sqlResults || results != diskResults)
            std::fprintf(stderr, "note: %s: ours %zu results, SQLite %zu / %zu\n", r.name.c_str(), results, sqlResults,
                         diskResults);
        double ours = Median(a), mem = Median(b), disk = Median(c);
        std::printf("| %s | %zu | %.2f | %.2f | %.2f | %.1f× | %.1f× |\n", r.name.c_str(), results, ours, mem, disk,
                    mem / ours, disk / ours);
        std::fflush(stdout);
    }
}

std::string g_self;

// Child: open the catalogue and answer the first initials query (a page of it); prints
// milliseconds, peak and current resident kB. With "session", then the first page of every
// query a screen shows, then every whole list, each followed by the resident memory the
// catalogue added (anonymous and file-backed) since before the open.
struct Resident {
    long rss, anon, file;
};
Resident Now() { return {StatusKb("VmRSS:"), StatusKb("RssAnon:"), StatusKb("RssFile:")}; }

// For both kinds the first output line has the same four fields, which RunOpenChild parses. An
// asset that does not open returns 1 with nothing printed, and the parent then stops the run.
int OpenChild(const std::string& kind, const std::string& path, const std::string& text, bool session) {
    auto start = Clock::now();
    size_t got = 0;
    if (kind == "ours") {
        Services::Options o;
        o.paths = Paths::UnderRoot(std::filesystem::temp_directory_path().string());
        static Services* services = new Services(std::move(o));  // the process ends right after
        (void)services;
        // Taken once Services exists, so the differences printed by report leave its memory out.
        const Resident before = Now();
        // Restarted here, so building Services is not in the time. The SQLite branch keeps the
        // start from the top, which takes in opening the database.
        start = Clock::now();
        std::string error;
        auto asset = OpenCatalogueAsset(path, &error);
        if (!asset) return 1;
        SongDataManager* m = SongDataManager::Instance();
        m->LoadDataFromAsset(&*asset);
        std::vector<SongRef> page;
        got = m->ViewSongDataWithSearch(text).Page(0, kPage, page);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("%f %ld %ld %zu\n", ms, StatusKb("VmHWM:"), StatusKb("VmRSS:"), got);
        if (!session) return 0;
        // main reads the label with %31s and compares it with "first", "pages" and "whole", so a
        // label must be one word and a new one needs a change there too.
        auto report = [&](const char* what) {
            const Resident r = Now();
            std::printf("%s %ld %ld %ld\n", what, r.rss - before.rss, r.anon - before.anon, r.file - before.file);
        };
        report("first");
        std::vector<SortData> entries;
        // n / 2 + 777 must stay below n, so a session needs at least 1,555 songs: 1,555 / 2 + 777
        // = 1,554, the last index. With 100,000 songs it is 50,777.
        const SongData& s = *m->aAssetDataDic[m->aAssetDataDic.size() / 2 + 777];
        // The steps are collected first and run in the loop further down. Each t is captured by
        // value because the loop variable is gone by then; s and the buffers are captured by
        // reference and still alive.
        std::vector<std::pair<std::string, std::function<void()>>> steps;
        for (const std::string& t : {std::string("a"), std::string("ab"), std::string("ㄅ"), s.title_pinyin_first_char.str()}) {
            steps.emplace_back("search " + t, [&, t] { m->ViewSongDataWithSearch(t).Page(0, kPage, page); });
            steps.emplace_back("singers " + t, [&, t] { m->ViewSortDataWithSearch(t).Page(0, kPage, entries); });
        }
        steps.emplace_back("free text", [&] { m->ViewSongDataWithFullSearch(s.title.str().substr(0, 3)).Page(0, kPage, page); });
        steps.emplace_back("all", [&] { m->ViewAllSong().Page(0, kPage, page); });
        steps.emplace_back("new", [&] { m->ViewSongDataOrderByAddDate().Page(0, kPage, page); });
        steps.emplace_back("new ranking", [&] { m->ViewSongDataOrderByAddDateAndCount().Page(0, kPage, page); });
        steps.emplace_back("most requested", [&] { m->ViewSongDataOrderByRequestCount().Page(0, kPage, page); });
        steps.emplace_back("categories", [&] {
            for (int type = 1; type <= 4; ++type) m->GetSortDatas(SortType(type));
        });
        steps.emplace_back("all singers", [&] { m->ViewSingerData().Page(0, kPage, entries); });
        steps.emplace_back("singers of a kind", [&] { m->ViewSingerData(s.sex).Page(0, kPage, entries); });
        for (SortType t : {SortType::Singer, SortType::Language, SortType::Area, SortType::Mood})
            steps.emplace_back("songs of " + SortTypeName(t), [&, t] {
                m->ViewSorgDataBySort(t, t == SortType::Singer ? s.singer : t == SortType::Language ? s.language
                                            : t == SortType::Area ? s.area : s.mood).Page(0, kPage, page);
            });
        steps.emplace_back("count change", [&] {
            m->SetSongRequestData({0, std::atoi(s.id.c_str()), 99999});
            m->GetSongDataOrderByRequestCount();
        });
        // Order matters to the per-step figures: a page of the file normally stays resident once
        // touched, so it is charged to the step that reads it first. Setting KTV_BENCH_STEPS, to
        // any value, prints each step's growth.
        for (auto& [name, step] : steps) {
            const long file = StatusKb("RssFile:");
            step();
            if (std::getenv("KTV_BENCH_STEPS"))
                std::fprintf(stderr, "%s: +%ld kB file-backed\n", name.c_str(), StatusKb("RssFile:") - file);
        }
        report("pages");
        const auto wholeStart = Clock::now();
        m->GetAllSong();  // builds every record
        std::fprintf(stderr, "first whole list after the open (builds every record): %.1f ms\n",
                     std::chrono::duration<double, std::milli>(Clock::now() - wholeStart).count());
        m->GetSongDataWithFullSearch("a");
        m->GetSongDataWithSearch("");
        m->GetSingerData();
        report("whole");
        return 0;
    }
    Db db(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = db.Prepare("SELECT rowid, id, title, singer FROM songs WHERE title_pinyin_first_char >= ?1 AND "
                                  "title_pinyin_first_char < ?2 ORDER BY rowid LIMIT 7");
    Bind(st, 1, text);
    Bind(st, 2, UpperBound(text));
    got = Rows(st);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%f %ld %ld %zu\n", ms, StatusKb("VmHWM:"), StatusKb("VmRSS:"), got);
    return 0;
}

struct OpenFigure {
    double ms;
    double peakMb;
};

// Runs one child and reads its first line. A shell parses the command: the single quotes keep
// paths with spaces together, and no path or text may hold such a quote itself. The run ends
// unless four fields parse and a full page of 7 came back, so the text needs at least 7 hits.
OpenFigure RunOpenChild(const std::string& kind, const std::string& path, const std::string& text) {
    std::string cmd = "'" + g_self + "' --open-child " + kind + " '" + path + "' '" + text + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[256] = {};
    bool ok = p && std::fgets(line, sizeof line, p);
    if (p) ::pclose(p);
    double ms = 0, peak = 0, rss = 0;
    size_t got = 0;
    if (!ok || std::sscanf(line, "%lf %lf %lf %zu", &ms, &peak, &rss, &got) != 4 || got != size_t(kPage))
        Die("open child " + kind + " failed: " + line);
    return {ms, peak / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    // Children enter here, ahead of the option loop, which would end the run on --open-child.
    // Kind, path and text follow; a last argument "session" asks for the longer run.
    if (argc >= 5 && std::string(argv[1]) == "--open-child")
        return OpenChild(argv[2], argv[3], argv[4], argc == 6 && std::string(argv[5]) == "session");
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--songs") o.songs = size_t(std::atol(argv[i + 1]));
        else if (a == "--rounds") o.rounds = std::atoi(argv[i + 1]);
        else if (a == "--ms-per-side") o.msPerSide = std::atof(argv[i + 1]);
        else Die("unknown option " + a);
    }
    {
        char self[4096];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) Die("no /proc/self/exe");
        self[n] = '\0';
        g_self = self;
    }
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("ktv-bench-sqlite-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string assetPath = (dir / "BookHolderSong.asset").string();
    const std::string dbPath = (dir / "songs.db").string();
    const std::string bigAssetPath = (dir / "Twice.asset").string();
    // Two assets, of N and 2N songs: the doubled one is there for the open figures, to show how
    // opening grows with the catalogue. Each generated catalogue is freed before the next pass.
    for (size_t songs : {o.songs, 2 * o.songs}) {
        BookHolderSong generated = GenerateCatalogue(songs, 1);
        std::string error;
        if (!WriteCatalogueAsset(songs == o.songs ? assetPath : bigAssetPath, generated, &error)) Die(error);
    }
    Services::Options so;
    so.paths = Paths::UnderRoot(dir.string());
    auto services = std::make_unique<Services>(std::move(so));
    std::string error;
    auto asset = OpenCatalogueAsset(assetPath, &error);
    if (!asset) Die(error);
    SongDataManager& m = *SongDataManager::Instance();
    m.LoadDataFromAsset(&*asset);
    if (m.aAssetDataDic.size() != o.songs) Die("loaded " + std::to_string(m.aAssetDataDic.size()) + " songs");

    Db mem(":memory:");
    FillSqlite(mem, m.aAssetDataDic);
    // Writes the in-memory database, indexes included, to a compact new file, so the disk side has
    // the same rows without inserting them again. SQLite refuses a target that already holds data.
    mem.Exec("VACUUM INTO '" + dbPath + "'");
    Db disk(dbPath);
    // A count change is one small write: WAL without a flush per commit, as an app would keep it.
    disk.Exec("PRAGMA journal_mode=WAL");
    disk.Exec("PRAGMA synchronous=NORMAL");
    disk.Exec("ANALYZE");
    SqlQueries qm(mem), qd(disk);

    // Search texts from a song in the middle of the catalogue, as the catalogue bench takes them.
    const SongData& sample = *m.aAssetDataDic[o.songs / 2 + 777];
    auto head = [](std::string_view text, size_t chars) {
        size_t i = 0;
        for (size_t n = 0; n < chars && i < text.size(); ++n) {
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
        return std::string(text.substr(0, i));
    };

    std::vector<SongRef> out;
    std::vector<SortData> sortOut;
    auto page = [&](SongView& v) { return v.Page(0, kPage, out); };
    // Nothing is timed while these fill: the entries store closures, and RunTable runs them at the
    // end, pages first.
    std::vector<Sides> pages, fulls;

    auto prefixRows = [&](const std::string& name, const std::string& text, bool zhuyin) {
        std::string lower = text;
        // Builds the SQLite side for one database and one form of the query. The closure copies
        // the text and flags, as this lambda's parameters are gone when it runs, and refers to q,
        // which lives in main. Binding happens in each call and is timed with it.
        auto sqlSide = [text, zhuyin](SqlQueries& q, bool limited) {
            return [&q, text, zhuyin, limited] {
                auto& set = limited ? q.page : q.full;
                sqlite3_stmt* s = zhuyin ? set.titleZhuyin : set.titlePinyin;
                Bind(s, 1, text);
                Bind(s, 2, UpperBound(text));
                // The unlimited statements have no ?9, so binding it there would be out of range.
                if (limited) sqlite3_bind_int(s, 9, kPage);
                return Rows(s);
            };
        };
        pages.push_back({name + " " + text, [&, text] { return page(m.ViewSongDataWithSearch(text)); }, sqlSide(qm, true), sqlSide(qd, true)});
        fulls.push_back({name + " " + text, [&, text] { return m.GetSongDataWithSearch(text).size(); }, sqlSide(qm, false), sqlSide(qd, false)});
    };
    for (size_t len : {1, 2, 3}) prefixRows("initials (Latin)", sample.title_pinyin_first_char.str().substr(0, len), false);
    for (size_t len : {1, 2}) prefixRows("initials (Zhuyin)", head(sample.title_zhuyin_first_char.view(), len), true);

    for (size_t len : {1, 2}) {
        std::string text = sample.singer_pinyin_first_char.str().substr(0, len);
        auto sqlSide = [text](SqlQueries& q, bool limited) {
            return [&q, text, limited] {
                sqlite3_stmt* s = (limited ? q.page : q.full).singerPinyin;
                Bind(s, 1, text);
                Bind(s, 2, UpperBound(text));
                if (limited) sqlite3_bind_int(s, 9, kPage);
                return Rows(s);
            };
        };
        pages.push_back({"singer initials " + text, [&, text] { return m.ViewSortDataWithSearch(text).Page(0, kPage, sortOut); },
                         sqlSide(qm, true), sqlSide(qd, true)});
        fulls.push_back({"singer initials " + text, [&, text] { return m.GetSortDataWithSearch(text).size(); },
                         sqlSide(qm, false), sqlSide(qd, false)});
    }

    auto freeRows = [&](const std::string& text) {
        auto sqlSide = [text](SqlQueries& q, bool limited) {
            return [&q, text, limited] {
                auto& set = limited ? q.page : q.full;
                Bind(set.freeTitle, 1, text);
                if (limited) sqlite3_bind_int(set.freeTitle, 9, kPage);
                size_t rows = Rows(set.freeTitle);
                // Title hits come first and singer hits fill up the page. With 7 title hits the
                // singer query is not run; with 3, its limit is 7 - 3 = 4. The whole result runs
                // both to the end and adds their rows.
                if (limited && rows == size_t(kPage)) return rows;
                Bind(set.freeSinger, 1, text);
                if (limited) sqlite3_bind_int(set.freeSinger, 9, kPage - int(rows));
                return rows + Rows(set.freeSinger);
            };
        };
        pages.push_back({"free text " + text, [&, text] { return page(m.ViewSongDataWithFullSearch(text)); }, sqlSide(qm, true), sqlSide(qd, true)});
        fulls.push_back({"free text " + text, [&, text] { return m.GetSongDataWithFullSearch(text).size(); }, sqlSide(qm, false), sqlSide(qd, false)});
    };
    freeRows(head(sample.title.view(), 1));
    freeRows(head(sample.title.view(), 2));
    freeRows("a");

    // stmt points to a member of Set, so one closure can pick the same query from the full or the
    // page set of either database. view is called again on each run, so getting the SongView is
    // timed together with its page.
    auto listRows = [&](const std::string& name, std::function<SongView&()> view, std::function<size_t()> whole,
                        sqlite3_stmt* SqlQueries::Set::*stmt, bool capped) {
        auto sqlSide = [stmt, capped](SqlQueries& q, bool limited) {
            return [&q, stmt, capped, limited] {
                sqlite3_stmt* s = (limited ? q.page : q.full).*stmt;
                if (limited) sqlite3_bind_int(s, 9, kPage);
                (void)capped;
                return Rows(s);
            };
        };
        pages.push_back({name, [&, view] { return page(view()); }, sqlSide(qm, true), sqlSide(qd, true)});
        fulls.push_back({name, whole, sqlSide(qm, false), sqlSide(qd, false)});
    };
    // The return type is spelled out because a plain lambda would deduce SongView by value, which
    // does not convert to the SongView& that listRows expects.
    listRows("all songs by date", [&]() -> SongView& { return m.ViewAllSong(); }, [&] { return m.GetAllSong().size(); },
             &SqlQueries::Set::all, false);
    listRows("new ranking", [&]() -> SongView& { return m.ViewSongDataOrderByAddDateAndCount(); },
             [&] { return m.GetSongDataOrderByAddDateAndCount().size(); }, &SqlQueries::Set::newRank, true);
    listRows("most requested", [&]() -> SongView& { return m.ViewSongDataOrderByRequestCount(); },
             [&] { return m.GetSongDataOrderByRequestCount().size(); }, &SqlQueries::Set::hot, true);

    // A count reply before each query: ours keeps the ranked list current; SQLite updates the row.
    {
        const int32_t id = std::atoi(sample.id.c_str());
        // The song's catalogue index, which FillSqlite used as the rowid.
        const int64_t row = int64_t(*m.aAssetDataDic.IndexOf(sample.id.view()));
        for (bool byDate : {false, true}) {
            auto oursSide = [&m, id, byDate](bool limited) {
                // count lives in the closure, hence mutable, so each side counts for itself.
                // ++count % 50000 gives 1, 2, up to 49999, then 0 and 1 again, a new count on each
                // call. The sides make different numbers of calls, so their lists may differ;
                // RunTable compares just the sizes.
                return [&m, id, byDate, limited, count = int32_t(0), list = std::vector<SongRef>()]() mutable {
                    m.SetSongRequestData({0, id, ++count % 50000});
                    if (limited) {
                        SongView& v = byDate ? m.ViewSongDataOrderByAddDateAndCount() : m.ViewSongDataOrderByRequestCount();
                        return v.Page(0, kPage, list);
                    }
                    return byDate ? m.GetSongDataOrderByAddDateAndCount().size() : m.GetSongDataOrderByRequestCount().size();
                };
            };
            auto sqlSide = [row, byDate](SqlQueries& q, bool limited) {
                return [&q, row, byDate, limited, count = 0]() mutable {
                    // The UPDATE commits by itself, and the two ranked indexes hold request_count,
                    // so their entries change with it: that upkeep is in SQLite's time. The reset
                    // lets the next call bind the statement again.
                    sqlite3_bind_int(q.setCount, 1, ++count % 50000);
                    sqlite3_bind_int64(q.setCount, 2, row);
                    sqlite3_step(q.setCount);
                    sqlite3_reset(q.setCount);
                    auto& set = limited ? q.page : q.full;
                    sqlite3_stmt* s = byDate ? set.newRank : set.hot;
                    if (limited) sqlite3_bind_int(s, 9, kPage);
                    return Rows(s);
                };
            };
            std::string name = std::string(byDate ? "new ranking" : "most requested") + " after a count change";
            pages.push_back({name, oursSide(true), sqlSide(qm, true), sqlSide(qd, true)});
            fulls.push_back({name, oursSide(false), sqlSide(qm, false), sqlSide(qd, false)});
        }
    }

    {
        // Three parallel arrays in the order of Set::category: k picks a column name, a SortType
        // and a value. The fifth value is the first tag the catalogue lists, or an empty Str when
        // there is none.
        const char* names[] = {"singer", "language", "area", "mood", "activity_tag1"};
        SortType types[] = {SortType::Singer, SortType::Language, SortType::Area, SortType::Mood, SortType::Tallent};
        Str values[] = {sample.singer, sample.language, sample.area, sample.mood, Str()};
        auto& tags = m.GetSortDatas(SortType::Tallent);
        if (!tags.empty()) values[4] = tags.front().targetValue;
        for (size_t k = 0; k < 5; ++k) {
            std::string value = values[k].str();
            SortType type = types[k];
            auto sqlSide = [k, value](SqlQueries& q, bool limited) {
                return [&q, k, value, limited] {
                    sqlite3_stmt* s = (limited ? q.page : q.full).category[k];
                    Bind(s, 1, value);
                    if (limited) sqlite3_bind_int(s, 9, kPage);
                    return Rows(s);
                };
            };
            std::string name = std::string("songs of ") + names[k] + " " + value;
            pages.push_back({name, [&, type, value] { return page(m.ViewSorgDataBySort(type, value)); }, sqlSide(qm, true), sqlSide(qd, true)});
            fulls.push_back({name, [&, type, value] { return m.GetSorgDataBySort(type, value).size(); }, sqlSide(qm, false), sqlSide(qd, false)});
        }
    }

    std::printf("# %zu songs, %d rounds of %.0f ms per side; load average at start: ", o.songs, o.rounds, o.msPerSide);
    {
        std::ifstream la("/proc/loadavg");
        std::string l;
        std::getline(la, l);
        std::printf("%s\n\n", l.c_str());
    }

    // The files as a device holds them: read from storage, not fresh from this run's writes
    // (a file just written sits in the page cache in large pieces, which a mapping then takes
    // whole). Each file is written back, dropped from the page cache and read once by a first open.
    // The children open a copy of the asset: this process keeps the asset itself mapped, and
    // pages a process maps stay in the cache as they are.
    const std::string openPath = (dir / "Open.asset").string();
    fs::copy_file(assetPath, openPath, fs::copy_options::overwrite_existing);
    for (const std::string& f : {openPath, bigAssetPath, dbPath}) {
        int fd = ::open(f.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);  // pages not yet written back would stay in the cache
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    {
        std::string text = sample.title_pinyin_first_char.str().substr(0, 1);
        // The figures of these three opens are thrown away. They bring back into the cache what an
        // open reads, so the timed rounds do not measure the storage.
        RunOpenChild("ours", openPath, text);
        RunOpenChild("ours", bigAssetPath, text);
        RunOpenChild("sqlite", dbPath, text);
        // A session touches much more of the asset than a first page does, so it too runs once
        // before the rounds. Its output is dropped and just the exit status is checked.
        std::string warm = "'" + g_self + "' --open-child ours '" + openPath + "' '" + text + "' session >/dev/null";
        if (std::system(warm.c_str()) != 0) Die("session child failed");
        std::vector<double> ours, sql, oursMb, sqlMb, twice;
        for (int round = 0; round < o.rounds; ++round) {
            OpenFigure a = RunOpenChild("ours", openPath, text);
            OpenFigure b = RunOpenChild("sqlite", dbPath, text);
            OpenFigure c = RunOpenChild("ours", bigAssetPath, text);
            ours.push_back(a.ms);
            sql.push_back(b.ms);
            twice.push_back(c.ms);
            oursMb.push_back(a.peakMb);
            sqlMb.push_back(b.peakMb);
        }
        std::printf("## Open and first initials query ('%s', a page of 7), fresh process, file in the page cache\n\n",
                    text.c_str());
        std::printf("| | ours | SQLite (disk) | SQLite / ours |\n|---|---|---|---|\n");
        std::printf("| open + first page, ms | %.2f | %.2f | %.1f× |\n", Median(ours), Median(sql), Median(sql) / Median(ours));
        std::printf("| the same at %zu songs (ours), ms | %.2f | | |\n", 2 * o.songs, Median(twice));
        std::printf("| peak resident memory of the process, MB | %.1f | %.1f | |\n\n", Median(oursMb), Median(sqlMb));
        // The catalogue's own resident memory in a fresh process: after a screen's first pages,
        // then after every whole list (every record built).
        std::string cmd = "'" + g_self + "' --open-child ours '" + openPath + "' '" + text + "' session";
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[256];
        std::printf("| resident memory the catalogue adds, MB | total | anonymous | file-backed |\n|---|---|---|---|\n");
        while (p && std::fgets(line, sizeof line, p)) {
            char what[32];
            long rss, anon, file;
            // The child's first line, the timing one, also parses as a word and three numbers, so
            // it is the comparison of the word that leaves it out of the table.
            if (std::sscanf(line, "%31s %ld %ld %ld", what, &rss, &anon, &file) == 4 &&
                (std::string(what) == "first" || std::string(what) == "pages" || std::string(what) == "whole"))
                std::printf("| after %s | %.1f | %.1f | %.1f |\n",
                            std::string(what) == "first"   ? "open + the first initials page"
                            : std::string(what) == "pages" ? "the first page of every query too"
                                                           : "every whole list too",
                            rss / 1024.0, anon / 1024.0, file / 1024.0);
        }
        if (p) ::pclose(p);
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("## First page (7 songs; SQLite: LIMIT 7)\n\n");
    // From here the closures run. Those with a count change write to the catalogue and to both
    // databases, so whatever needs the counts as loaded has to come before this.
    RunTable(pages, o);
    std::printf("\n## Whole result (ranked lists: 70)\n\n");
    RunTable(fulls, o);

    // Services goes while its root directory still exists. remove_all then deletes the assets and
    // the database, and puts an error in ec, which is ignored, instead of throwing.
    services.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
