// The song text form on arbitrary text: never a crash, a hang or a leak; a record that is
// accepted writes out and reads back to the same record, and its written form is stable.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/SongDataJson.h"

using namespace ktv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::optional<SongData> song = SongDataFromJson(text, &error);
    if (!song) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    // add_DateTime is not part of the text, so it is zero on both sides and == covers the rest.
    if (song->add_DateTime != SongData{}.add_DateTime) std::abort();
    std::string written = SongDataToJson(*song);
    std::optional<SongData> back = SongDataFromJson(written, &error);
    if (!back || !(*back == *song)) std::abort();
    if (SongDataToJson(*back) != written) std::abort();
    return 0;
}
