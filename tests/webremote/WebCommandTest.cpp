// A browser's messages as the box reads them: each row a message and what comes of it.
#include <gtest/gtest.h>

#include "webremote/WebCommand.h"

namespace ktv {
namespace {

using Op = WebCommand::Op;

// One row of the table below. The defaults are expectations too: a row that leaves out trailing
// columns still checks that the parser left those fields empty or zero.
struct Accepted {
    const char* what;
    const char* message;
    Op op;
    const char* text = "";
    const char* kind = "";
    int64_t number = 0;
    int64_t index = 0;
    double value = 0;
    size_t offset = 0;
};

// Several JSON names share one field of the command. The rows show text holding the token, search
// text, sex, singer, category value or song id; kind holding the search mode or list name; number
// holding the type, list, sound or pitch value. Only volume is expected in the floating-point
// value. A new operation should be given a row that pins down which field it fills.
TEST(WebCommand, ReadsEveryOperationWithItsFields) {
    const Accepted rows[] = {
        {"the greeting", R"({"op":"hello","token":"00ff"})", Op::Hello, "00ff"},
        {"an empty token still reads (the server refuses it)", R"({"op":"hello","token":""})", Op::Hello, ""},
        {"initials in Latin letters", R"({"op":"search","mode":"initials","text":"ABC"})", Op::Search, "ABC", "initials"},
        {"initials in Zhuyin", R"({"op":"search","mode":"initials","text":"ㄅㄆㄇ"})", Op::Search, "ㄅㄆㄇ", "initials"},
        {"free text, second page", R"({"op":"search","mode":"text","text":"月亮","offset":100})", Op::Search, "月亮", "text",
         0, 0, 0, 100},
        {"singer initials", R"({"op":"search","mode":"singer","text":"dlj"})", Op::Search, "dlj", "singer"},
        {"a ranked list", R"({"op":"list","kind":"newrank"})", Op::List, "", "newrank"},
        {"all singers", R"({"op":"singers","sex":""})", Op::Singers, ""},
        {"one kind of singer", R"({"op":"singers","sex":"女歌星"})", Op::Singers, "女歌星"},
        {"a singer's songs", R"({"op":"singerSongs","singer":"鄧麗君"})", Op::SingerSongs, "鄧麗君"},
        {"the talent shows", R"({"op":"categories","type":4})", Op::Categories, "", "", 4},
        {"one language's songs", R"({"op":"categorySongs","type":1,"value":"台語"})", Op::CategorySongs, "台語", "", 1},
        {"an order", R"({"op":"add","id":"100079","seq":7})", Op::Add, "100079"},
        {"sing now", R"({"op":"sing","id":"100079"})", Op::Sing, "100079"},
        {"a heart", R"({"op":"fav","id":"100079"})", Op::Fav, "100079"},
        {"to the top", R"({"op":"top","index":3,"id":"100079"})", Op::Top, "100079", "", 0, 3},
        {"delete from the played list", R"({"op":"remove","list":1,"index":0,"id":"9"})", Op::Remove, "9", "", 1, 0},
        {"pause", R"({"op":"pause"})", Op::Pause},
        {"the accompaniment", R"({"op":"sound","value":1})", Op::Sound, "", "", 1},
        {"the lowest key", R"({"op":"pitch","value":-12})", Op::Pitch, "", "", -12},
        {"volume as a fraction", R"({"op":"volume","value":0.35})", Op::Volume, "", "", 0, 0, 0.35},
        {"volume as a whole number at the top", R"({"op":"volume","value":1})", Op::Volume, "", "", 0, 0, 1},
        {"seek to the start", R"({"op":"seek","value":0})", Op::Seek},
        {"unknown fields are ignored", R"({"op":"skip","extra":[1,2,3]})", Op::Skip},
    };
    // Each message goes through the parser alone, so no row depends on another. A refused message
    // ends the test at once, because there is no command to compare; a wrong field is reported and
    // the remaining checks go on.
    for (const Accepted& r : rows) {
        WebCommandResult result = ParseWebCommand(r.message);
        const WebCommand* c = std::get_if<WebCommand>(&result);
        // The error's code is read only when the assertion fails, which is when the result does
        // hold an error; std::get would throw on an accepted command.
        ASSERT_NE(c, nullptr) << r.what << ": " << std::get<WebCommandError>(result).code;
        EXPECT_EQ(c->op, r.op) << r.what;
        EXPECT_EQ(c->text, r.text) << r.what;
        EXPECT_EQ(c->kind, r.kind) << r.what;
        EXPECT_EQ(c->number, r.number) << r.what;
        EXPECT_EQ(c->index, r.index) << r.what;
        // Compared with a tolerance of a few units in the last place, as 0.35 has no exact binary
        // form.
        EXPECT_DOUBLE_EQ(c->value, r.value) << r.what;
        EXPECT_EQ(c->offset, r.offset) << r.what;
    }
    // The table has no column for seq, so it is checked here. Had the message been refused,
    // std::get would throw and fail the test.
    auto seq = std::get<WebCommand>(ParseWebCommand(R"({"op":"add","id":"1","seq":7})")).seq;
    EXPECT_EQ(seq, 7);
}

// One refused message and the code it must yield. The message is a std::string, unlike the one in
// Accepted, because some rows are assembled around a long run of repeated characters.
struct Refused {
    const char* what;
    std::string message;
    const char* code;
};

// The codes fall into stages: bad-json for text that does not parse or is not an object, bad-op
// for an operation that is absent, not a string or overlong, unknown-op for a readable name with
// no meaning, then missing and bad-value for the fields. A 40-letter name therefore gives bad-op,
// not unknown-op.
TEST(WebCommand, RefusesWhatIsMissingMistypedOrOutOfRange) {
    // Many rows sit just past a limit: 13 for the key, 1.01 for the volume, 65 letters of search
    // text, list 3. The position 18446744073709551615 is the largest unsigned 64-bit number; it
    // does not fit the signed index, and a careless conversion would turn it into -1.
    const Refused rows[] = {
        {"not JSON", "{\"op\":\"add\",", "bad-json"},
        {"not an object", "[1,2]", "bad-json"},
        {"a bare string", "\"add\"", "bad-json"},
        {"invalid UTF-8", "{\"op\":\"search\",\"mode\":\"text\",\"text\":\"\xff\xfe\"}", "bad-json"},
        {"empty", "", "bad-json"},
        {"no operation", R"({"id":"1"})", "bad-op"},
        {"operation not a string", R"({"op":5})", "bad-op"},
        {"an overlong operation name", R"({"op":")" + std::string(40, 'a') + R"("})", "bad-op"},
        {"unknown operation", R"({"op":"format"})", "unknown-op"},
        {"names are case-sensitive", R"({"op":"ADD","id":"1"})", "unknown-op"},
        {"order without a song", R"({"op":"add"})", "missing"},
        {"song id a number", R"({"op":"add","id":100079})", "bad-value"},
        {"empty song id", R"({"op":"sing","id":""})", "bad-value"},
        {"overlong song id", R"({"op":"fav","id":")" + std::string(200, '1') + R"("})", "bad-value"},
        {"top without a position", R"({"op":"top","id":"1"})", "missing"},
        {"top at a negative position", R"({"op":"top","index":-1,"id":"1"})", "bad-value"},
        {"top at a fractional position", R"({"op":"top","index":1.5,"id":"1"})", "bad-value"},
        {"top at a position beyond any list", R"({"op":"top","index":18446744073709551615,"id":"1"})", "bad-value"},
        {"remove from list 3", R"({"op":"remove","list":3,"index":0,"id":"1"})", "bad-value"},
        {"remove without a list", R"({"op":"remove","index":0,"id":"1"})", "missing"},
        {"key above the panel's range", R"({"op":"pitch","value":13})", "bad-value"},
        {"key as text", R"({"op":"pitch","value":"+1"})", "bad-value"},
        {"volume above full", R"({"op":"volume","value":1.01})", "bad-value"},
        {"volume below silence", R"({"op":"volume","value":-0.1})", "bad-value"},
        {"volume missing", R"({"op":"volume"})", "missing"},
        {"seek past the end", R"({"op":"seek","value":2})", "bad-value"},
        {"audio state 2", R"({"op":"sound","value":2})", "bad-value"},
        {"search without a mode", R"({"op":"search","text":"a"})", "missing"},
        {"search of another mode", R"({"op":"search","mode":"regex","text":"a"})", "bad-value"},
        {"search text too long", R"({"op":"search","mode":"text","text":")" + std::string(65, 'a') + R"("})", "bad-value"},
        {"a negative page", R"({"op":"list","kind":"hot","offset":-100})", "bad-value"},
        {"a list of another kind", R"({"op":"list","kind":"secret"})", "bad-value"},
        {"categories of kind 0", R"({"op":"categories","type":0})", "bad-value"},
        {"category songs without a value", R"({"op":"categorySongs","type":2})", "missing"},
        {"singers without a kind", R"({"op":"singers"})", "missing"},
        {"a greeting without a token", R"({"op":"hello"})", "missing"},
        {"a token as a number", R"({"op":"hello","token":12345})", "bad-value"},
    };
    for (const Refused& r : rows) {
        WebCommandResult result = ParseWebCommand(r.message);
        // Null when the parser accepted the message, so the next line stops the test before the
        // pointer is used.
        const WebCommandError* e = std::get_if<WebCommandError>(&result);
        ASSERT_NE(e, nullptr) << r.what << " was accepted";
        EXPECT_EQ(e->code, r.code) << r.what;
        // The wording is free, but each refusal must carry some text beside its code.
        EXPECT_FALSE(e->text.empty()) << r.what;
    }
    // Here the value is at fault, 99 being far above the key's range, while the operation and seq
    // are readable. Both must survive into the error so that the sender can match the answer to
    // its request.
    auto e = std::get<WebCommandError>(ParseWebCommand(R"({"op":"pitch","value":99,"seq":12})"));
    EXPECT_EQ(e.seq, 12) << "the answer names the request";
    EXPECT_EQ(e.name, "pitch");
}

}  // namespace
}  // namespace ktv
