#pragma once
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "services/Services.h"
#include "platform/FileKeyStore.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"

namespace ktv::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("ktv-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A run of the application core in a temporary folder, with a platform that records
// quitting instead of ending the test process.
struct TestRun {
    TempDir dir;
    std::shared_ptr<RecordingPlatformHost> host = std::make_shared<RecordingPlatformHost>();
    std::unique_ptr<Services> services;

    // root: the folder of the run (data, assets, key store); empty for a fresh temporary one.
    explicit TestRun(std::string role = "tv", const std::string& root = "") {
        Services::Options o;
        o.settings.role = role;
        o.settings.webRemoteEnabled = false;  // a host of a test must not serve port 8088 unasked
        o.paths = Paths::UnderRoot(root.empty() ? dir.str() : root);
        o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.platformHost = host;
        o.uiMode = std::make_shared<DesktopUiModeService>(role);
        services = std::make_unique<Services>(std::move(o));
    }
    Services& s() { return *services; }
    // One frame of dt seconds; pressing Escape in it when asked.
    void Frame(double dt, bool escape = false) {
        if (escape) services->frame.input.Tap(Key::Escape);
        services->frame.Update(dt);
    }
};

}  // namespace ktv::test
