#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <sys/types.h>

namespace ktv {

// Whole-file writes that a crash or a full disk cannot leave half done: the bytes go to a
// temporary file in the same folder, are flushed to the disk, and the temporary is renamed
// over the target (then the folder is flushed), so the target is the old file or the new one.
class AtomicFile {
public:
    enum class Stage { Open, Write, Sync, Rename };

    // Replaces path through "path.tmp". On failure the old file is untouched, the temporary
    // removed, and *error says which step failed and why.
    static bool Replace(const std::string& path, std::span<const uint8_t> bytes, mode_t mode, std::string* error);

    // Creates path only when nothing is there (two processes racing get one winner); *existed
    // tells that case from a failure.
    static bool CreateNew(const std::string& path, std::span<const uint8_t> bytes, mode_t mode, bool* existed,
                          std::string* error);

    // Tests: called at each stage (Write after half the bytes are out); a non-zero errno fails
    // the stage as the system would. Null to clear.
    static void SetFaultForTest(std::function<int(Stage)> fault);
};

}  // namespace ktv
