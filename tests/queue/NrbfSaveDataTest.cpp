// Our three records as MS-NRBF: files from a .NET program, our files, and damaged ones.
#include <gtest/gtest.h>

#include <functional>

#include "queue/NrbfReader.h"
#include "queue/NrbfSaveData.h"
#include "queue/NrbfWriter.h"
#include "SaveTestSupport.h"

using namespace ktv;
using namespace ktv::test;

namespace {

const std::string kFixtures = std::string(KTV_FIXTURES_DIR) + "/saves/";

std::vector<uint8_t> Encoded(const FavSaveData& fav) {
    std::string error;
    auto bytes = NrbfSaveData::Encode(fav, &error);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or(std::vector<uint8_t>{});
}

// Gives nullopt both when Decode refuses the bytes and when they hold a sound record of another
// type. The error text tells the two apart: Decode's own message, or the name of the record that
// was found.
template <class T>
std::optional<T> DecodeAs(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
    std::string why;
    auto record = NrbfSaveData::Decode(bytes, &why);
    if (error) *error = why;
    if (!record) return std::nullopt;
    if (auto* r = std::get_if<T>(&*record)) return *r;
    if (error) *error = std::string("decoded a ") + NrbfSaveData::RecordName(*record);
    return std::nullopt;
}

// Five entries but four distinct songs: entries 0 and 3 share one pointer, so tests can check that
// a shared record stays shared. The dates cover the Unspecified, Utc and Local kinds.
FavSaveData SampleFavourites() {
    FavSaveData fav;
    auto a = SampleSong(1, *DateTime::FromParts(2025, 2, 25, 0, 0, 0, DateTimeKind::Unspecified));
    auto b = SampleSong(2, DateTime{*DateTime::FromParts(2024, 12, 31, 23, 59, 59, DateTimeKind::Utc)});
    // A .NET tick is 100 ns, so this adds 0.1234567 s and stays short of midnight. A format that
    // kept whole seconds would fail the round trip.
    b->add_DateTime.ticks += 1234567;
    auto c = SampleSong(3, *DateTime::FromParts(2023, 7, 1, 8, 30, 0, DateTimeKind::Local));
    fav.favSongListToSave = {a, b, OnlineVideo("dQw4w9WgXcQ", "直播：夜市人生 🎤", true), a, c};
    return fav;
}

TEST(NrbfSaveData, ReadsFilesWrittenByDotNet) {
    // Written by Mono's BinaryFormatter from the same classes; the JSON is what it wrote.
    auto fav = DecodeAs<FavSaveData>(ReadBytes(kFixtures + "mono-Favorite.fun"));
    ASSERT_TRUE(fav);
    nlohmann::json expected = ReadJson(kFixtures + "mono-Favorite.json");
    const auto& songs = expected.at("favSongListToSave");
    ASSERT_EQ(fav->favSongListToSave.size(), songs.size());
    for (size_t i = 0; i < songs.size(); ++i)
        ExpectSongMatchesJson(*fav->favSongListToSave[i], songs[i], "favourite " + std::to_string(i));
    // The one record listed twice is one record here too.
    EXPECT_EQ(expected.at("sameRecord"), nlohmann::json::array({"0=3"}));
    // Compares addresses, not contents: two equal copies would pass a field comparison although
    // the shared record had been split in two.
    EXPECT_EQ(fav->favSongListToSave[0].get(), fav->favSongListToSave[3].get());
    EXPECT_NE(fav->favSongListToSave[0].get(), fav->favSongListToSave[1].get());

    auto login = DecodeAs<LoginData>(ReadBytes(kFixtures + "mono-Login.fun"));
    ASSERT_TRUE(login);
    nlohmann::json l = ReadJson(kFixtures + "mono-Login.json");
    EXPECT_EQ(login->account, l.at("account").get<std::string>());
    EXPECT_EQ(login->password, l.at("password").get<std::string>());

    auto setting = DecodeAs<SettingSaveData>(ReadBytes(kFixtures + "mono-Setting.fun"));
    ASSERT_TRUE(setting);
    nlohmann::json s = ReadJson(kFixtures + "mono-Setting.json");
    EXPECT_EQ(setting->qrState, s.at("qrState").get<int32_t>());
    EXPECT_EQ(setting->soundValue, s.at("soundValue").get<float>());
}

// The result is compared with the whole fixture, so object ids, names, type codes and lengths are
// fixed along with the data. An encoder change that still decodes correctly can fail here.
TEST(NrbfSaveData, SmallRecordsAreByteForByteWhatDotNetWrites) {
    nlohmann::json l = ReadJson(kFixtures + "mono-Login.json");
    std::string error;
    auto login = NrbfSaveData::Encode(LoginData{l.at("account"), l.at("password")}, &error);
    ASSERT_TRUE(login) << error;
    EXPECT_EQ(*login, ReadBytes(kFixtures + "mono-Login.fun"));

    nlohmann::json s = ReadJson(kFixtures + "mono-Setting.json");
    auto setting = NrbfSaveData::Encode(SettingSaveData{s.at("qrState"), s.at("soundValue")}, &error);
    ASSERT_TRUE(setting) << error;
    EXPECT_EQ(*setting, ReadBytes(kFixtures + "mono-Setting.fun"));
}

TEST(NrbfSaveData, FavouritesRoundTripEveryField) {
    FavSaveData fav = SampleFavourites();
    auto back = DecodeAs<FavSaveData>(Encoded(fav));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->favSongListToSave.size(), fav.favSongListToSave.size());
    for (size_t i = 0; i < fav.favSongListToSave.size(); ++i)
        EXPECT_TRUE(*back->favSongListToSave[i] == *fav.favSongListToSave[i]) << "favourite " << i;
    EXPECT_EQ(back->favSongListToSave[0], back->favSongListToSave[3]);
    EXPECT_EQ(back->favSongListToSave[1]->add_DateTime.kind, DateTimeKind::Utc);
    EXPECT_EQ(back->favSongListToSave[4]->add_DateTime.kind, DateTimeKind::Local);
    EXPECT_TRUE(back->favSongListToSave[2]->isYoutube);
    EXPECT_TRUE(back->favSongListToSave[2]->liveNow);
    EXPECT_EQ(back->favSongListToSave[2]->title, "直播：夜市人生 🎤");
}

// Reads the raw object graph, because Decode returns plain songs and hides the list's array, its
// spare slots and its references.
TEST(NrbfSaveData, ListIsLaidOutAsDotNetsList) {
    std::vector<uint8_t> bytes = Encoded(SampleFavourites());
    std::string error;
    auto g = NrbfReader::Read(bytes, &error);
    ASSERT_TRUE(g) << error;
    const NrbfClassObject* root = g->RootClass();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->meta->name, "FavSaveData");
    EXPECT_EQ(root->meta->libraryName, NrbfSaveData::kLibraryName);
    const auto* list = g->ResolveAs<NrbfClassObject>(*root->Member("favSongListToSave"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->meta->IsSystem());
    EXPECT_EQ(list->meta->memberNames, (std::vector<std::string>{"_items", "_size", "_version"}));
    EXPECT_EQ(std::get<int32_t>(*list->Member("_size")), 5);
    const auto* items = g->ResolveAs<NrbfArrayObject>(*list->Member("_items"));
    ASSERT_TRUE(items);
    EXPECT_EQ(items->elementType->className, "SongData");
    // A .NET list first makes room for 4 and doubles when full: the fifth add takes it from 4 to
    // 8, which leaves slots 5, 6 and 7 null.
    ASSERT_EQ(items->elements.size(), 8u);  // the capacity of a list grown by adding five
    for (size_t i = 5; i < 8; ++i) EXPECT_TRUE(std::holds_alternative<NrbfNull>(items->elements[i]));
    // Entry 3 is entry 0 again: one object, referred to twice.
    EXPECT_EQ(std::get<NrbfRef>(items->elements[0]).id, std::get<NrbfRef>(items->elements[3]).id);
    size_t songObjects = 0;
    g->ForEach([&](int32_t, const NrbfObject& o) {
        if (auto* c = std::get_if<NrbfClassObject>(&o); c && c->meta->name == "SongData") ++songObjects;
    });
    EXPECT_EQ(songObjects, 4u);
}

TEST(NrbfSaveData, EmptyListAndNullEntries) {
    auto empty = DecodeAs<FavSaveData>(Encoded(FavSaveData{}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->favSongListToSave.empty());

    // A null entry (a .NET list may hold one) is no song: it is left out, the rest kept in order.
    FavSaveData withNull;
    // Three entries go in with the null in the middle and two come out, so index 1 of the result
    // must match index 2 of the input.
    withNull.favSongListToSave = {SampleSong(1), nullptr, SampleSong(2)};
    auto back = DecodeAs<FavSaveData>(Encoded(withNull));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->favSongListToSave.size(), 2u);
    EXPECT_EQ(back->favSongListToSave[1]->id, withNull.favSongListToSave[2]->id);
}

// --- damage in the records, on a sound stream -------------------------------------------------

struct Parts {
    // Holds the objects that the pointers below refer to. A row that clears the graph must not use
    // those pointers afterwards.
    NrbfGraph g;
    NrbfClassObject* root = nullptr;
    // Set for a FavSaveData root alone. With the other records list and items stay null, so their
    // rows may use just g and root.
    NrbfClassObject* list = nullptr;
    NrbfArrayObject* items = nullptr;
    int32_t listId = 0;
};

Parts ReadParts(const std::vector<uint8_t>& bytes) {
    Parts p;
    std::string error;
    p.g = *NrbfReader::Read(bytes, &error);
    p.root = &std::get<NrbfClassObject>(p.g.At(p.g.rootId));
    if (p.root->meta->name == "FavSaveData") {
        // Members are taken by position: value 0 of FavSaveData is the list reference, and in the
        // list _items is value 0 and _size value 1. The rows that spoil the list rely on the same
        // positions.
        p.listId = std::get<NrbfRef>(p.root->values[0]).id;
        p.list = &std::get<NrbfClassObject>(p.g.At(p.listId));
        p.items = &std::get<NrbfArrayObject>(p.g.At(std::get<NrbfRef>(p.list->values[0]).id));
    }
    return p;
}

// Replaces the class metadata of every object of a class by a changed copy.
void ChangeMeta(NrbfGraph& g, const std::string& className, const std::function<void(NrbfClassMeta&)>& change) {
    // Metadata is const and shared between objects, so it is copied once and all matching objects
    // get that copy. The original stays unchanged, which is why a rename works: objects not yet
    // visited still carry the old name and match. With no match, change is not called.
    std::shared_ptr<const NrbfClassMeta> changed;
    g.ForEach([&](int32_t, NrbfObject& o) {
        auto* c = std::get_if<NrbfClassObject>(&o);
        if (!c || c->meta->name != className) return;
        if (!changed) {
            auto m = std::make_shared<NrbfClassMeta>(*c->meta);
            change(*m);
            changed = m;
        }
        c->meta = changed;
    });
}

// Selects songs by their present class name, so a row that also renames SongData would have to
// edit the values first.
void ForEachSong(NrbfGraph& g, const std::function<void(NrbfClassObject&)>& f) {
    g.ForEach([&](int32_t, NrbfObject& o) {
        if (auto* c = std::get_if<NrbfClassObject>(&o); c && c->meta->name == "SongData") f(*c);
    });
}

// One altered file: source makes sound bytes, spoil edits the graph read from them, and error is a
// part of the message Decode must give.
struct MappingRow {
    std::string name;
    std::function<std::vector<uint8_t>()> source;
    std::function<void(Parts&)> spoil;
    std::string error;  // empty: the file must still read
};
void PrintTo(const MappingRow& row, std::ostream* os) { *os << row.name; }

std::vector<uint8_t> FavBytes() { return Encoded(SampleFavourites()); }
std::vector<uint8_t> LoginBytes() { return *NrbfSaveData::Encode(LoginData{"a", "b"}, nullptr); }
std::vector<uint8_t> SettingBytes() { return *NrbfSaveData::Encode(SettingSaveData{}, nullptr); }


// The rows edit the object graph, not the bytes, so the stream stays well formed and it is the
// mapping to our records that must notice the damage. Where a member's type changes, its value
// changes too, to keep metadata and values in step. The sample's array has eight slots, so a _size
// of 9 is one too many.
std::vector<MappingRow> MappingRows() {
    return {
        {"SongMissingMember", FavBytes,
         [](Parts& p) { ChangeMeta(p.g, "SongData", [](NrbfClassMeta& m) { m.memberNames.back() = "liveLater"; }); },
         "SongData has no member liveNow"},
        {"SongMemberOfWrongType", FavBytes,
         [](Parts& p) {
             // This text would parse as a number, yet it must be refused: the member's type
             // decides and no conversion is tried. One string object serves all songs by
             // reference.
             int32_t text = p.g.Add(NrbfStringObject{"12"});
             // Position 3 is title_word_count. memberTypes and values run in parallel, so both are
             // changed at that index.
             ChangeMeta(p.g, "SongData", [](NrbfClassMeta& m) { m.memberTypes[3] = NrbfMemberType::String(); });
             ForEachSong(p.g, [&](NrbfClassObject& s) { s.values[3] = NrbfRef{text}; });
         },
         "member title_word_count of SongData is not an Int32"},
        {"SongDateAsText", FavBytes,
         [](Parts& p) {
             int32_t text = p.g.Add(NrbfStringObject{"2025/2/25"});
             ChangeMeta(p.g, "SongData", [](NrbfClassMeta& m) { m.memberTypes[22] = NrbfMemberType::String(); });
             ForEachSong(p.g, [&](NrbfClassObject& s) { s.values[22] = NrbfRef{text}; });
         },
         "member add_DateTime of SongData is not a DateTime"},
        {"SizeBeyondArray", FavBytes, [](Parts& p) { p.list->values[1] = int32_t(9); }, "list _size 9 outside"},
        {"NegativeSize", FavBytes, [](Parts& p) { p.list->values[1] = int32_t(-1); }, "list _size -1 outside"},
        {"ItemsNotAnArray", FavBytes, [](Parts& p) { p.list->values[0] = NrbfRef{p.g.Add(NrbfStringObject{"x"})}; },
         "_items is not an array"},
        {"ItemsNullWithSongs", FavBytes, [](Parts& p) { p.list->values[0] = NrbfNull{}; }, "without items"},
        {"EntryIsTheListItself", FavBytes, [](Parts& p) { p.items->elements[1] = NrbfRef{p.listId}; },
         "favourite 1 is not a SongData"},
        {"ListIsTheRecordItself", FavBytes, [](Parts& p) { p.root->values[0] = NrbfRef{p.g.rootId}; },
         "FavSaveData has no member _size"},
        {"EntryOfAnotherClass", FavBytes,
         [](Parts& p) { ChangeMeta(p.g, "SongData", [](NrbfClassMeta& m) { m.name = "SongInfo"; }); },
         "favourite 0 is not a SongData"},
        {"ListMemberMissing", FavBytes,
         [](Parts& p) {
             ChangeMeta(p.g, "FavSaveData", [](NrbfClassMeta& m) { m.memberNames[0] = "songs"; });
         },
         "FavSaveData has no member favSongListToSave"},
        {"AnotherRecordType", SettingBytes,
         [](Parts& p) { ChangeMeta(p.g, "SettingSaveData", [](NrbfClassMeta& m) { m.name = "PlayerProfile"; }); },
         "holds a PlayerProfile record"},
        {"RootIsAString", SettingBytes,
         [](Parts& p) {
             // Clear makes the pointers in Parts stale, so this row works on the graph alone. The
             // string's text equals a class name, which must not be enough to pass for a record.
             p.g.Clear();
             p.g.Insert(1, NrbfStringObject{"FavSaveData"});
             p.g.rootId = 1;
         },
         "not a record"},
        {"PasswordNotAString", LoginBytes,
         [](Parts& p) {
             ChangeMeta(p.g, "LoginData",
                        [](NrbfClassMeta& m) { m.memberTypes[1] = NrbfMemberType::Primitive(NrbfPrimitiveType::Int32); });
             p.root->values[1] = int32_t(1234);
         },
         "member password of LoginData is not a string"},
        {"SoundValueAsDouble", SettingBytes,
         [](Parts& p) {
             ChangeMeta(p.g, "SettingSaveData", [](NrbfClassMeta& m) {
                 m.memberTypes[1] = NrbfMemberType::Primitive(NrbfPrimitiveType::Double);
             });
             // A double literal that a float could hold exactly, so the refusal comes from the
             // declared type and not from lost precision.
             p.root->values[1] = 0.5;
         },
         "member soundValue of SettingSaveData is not a Single"},
        // Sound files that look different from ours still read.
        {"ExtraMembersAndOtherLibrary", FavBytes,
         [](Parts& p) {
             int32_t text = p.g.Add(NrbfStringObject{"lyrics"});
             ChangeMeta(p.g, "SongData", [](NrbfClassMeta& m) {
                 // Inserting at the front moves SongData's own members up by one, so a reader
                 // going by position would take the wrong values. Names, types and values must all
                 // get the new entry at the same index.
                 m.memberNames.insert(m.memberNames.begin(), "lyrics");
                 m.memberTypes.insert(m.memberTypes.begin(), NrbfMemberType::String());
                 // A different library name must not stop the file from reading; classes are
                 // recognised without it.
                 m.libraryName = "Assembly-CSharp, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null";
             });
             ForEachSong(p.g, [&](NrbfClassObject& s) { s.values.insert(s.values.begin(), NrbfRef{text}); });
             ChangeMeta(p.g, "FavSaveData", [](NrbfClassMeta& m) { m.libraryName = "Assembly-CSharp"; });
         },
         ""},
        {"NullTexts", LoginBytes, [](Parts& p) { p.root->values = {NrbfNull{}, NrbfNull{}}; }, ""},
        {"NullList", FavBytes, [](Parts& p) { p.root->values[0] = NrbfNull{}; }, ""},
    };
}

class NrbfSaveDataDamage : public testing::TestWithParam<MappingRow> {};

// Each case runs sound bytes through read, spoil, write and decode. The write must succeed, or the
// case would say nothing about Decode. A refused file must give no record at all, even if some of
// its songs were still good.
TEST_P(NrbfSaveDataDamage, IsRefusedAsAWhole) {
    const MappingRow& row = GetParam();
    Parts p = ReadParts(row.source());
    row.spoil(p);
    std::string error;
    auto bytes = NrbfWriter::Write(p.g, &error);
    ASSERT_TRUE(bytes) << error;
    auto record = NrbfSaveData::Decode(*bytes, &error);
    if (row.error.empty()) {
        EXPECT_TRUE(record) << error;
        return;
    }
    EXPECT_FALSE(record);
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
}

// googletest builds test names from the rows, so row names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, NrbfSaveDataDamage, testing::ValuesIn(MappingRows()),
                         [](const testing::TestParamInfo<MappingRow>& i) { return i.param.name; });

// The extra member goes in at index 5: members 0 to 4 keep their places and the later ones move up
// by one. Comparing whole songs shows that neither part was read from a shifted position.
TEST(NrbfSaveData, ExtraMembersAreIgnoredNotMisread) {
    Parts p = ReadParts(FavBytes());
    int32_t text = p.g.Add(NrbfStringObject{"lyrics"});
    ChangeMeta(p.g, "SongData", [](NrbfClassMeta& m) {
        m.memberNames.insert(m.memberNames.begin() + 5, "lyrics");
        m.memberTypes.insert(m.memberTypes.begin() + 5, NrbfMemberType::String());
    });
    ForEachSong(p.g, [&](NrbfClassObject& s) { s.values.insert(s.values.begin() + 5, NrbfRef{text}); });
    auto back = DecodeAs<FavSaveData>(*NrbfWriter::Write(p.g, nullptr));
    ASSERT_TRUE(back);
    FavSaveData fav = SampleFavourites();
    for (size_t i = 0; i < fav.favSongListToSave.size(); ++i)
        EXPECT_TRUE(*back->favSongListToSave[i] == *fav.favSongListToSave[i]) << "favourite " << i;
}

// Decodes each proper prefix, from 0 bytes up to one byte less than the whole, so even a file that
// lacks just its last byte must be refused.
TEST(NrbfSaveData, EveryTruncationOfEachRecordIsRefused) {
    for (const auto& bytes : {FavBytes(), LoginBytes(), SettingBytes(), ReadBytes(kFixtures + "mono-Favorite.fun")}) {
        // Without this, an empty source would run the loop zero times and pass.
        ASSERT_FALSE(bytes.empty());
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            std::string error;
            ASSERT_FALSE(NrbfSaveData::Decode(part, &error)) << "cut at " << cut;
            ASSERT_NE(error.find("damaged"), std::string::npos) << error;
        }
    }
}

}  // namespace
