#pragma once
#include <memory>
#include <string>

#include "services/Services.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"
#include "support/TestServices.h"

namespace ktv::test {

// A run of the core with chosen deployment settings, in a temporary folder.
struct OnlineRun {
    TempDir dir;
    std::unique_ptr<Services> services;

    explicit OnlineRun(Settings settings = {}) {
        Services::Options o;
        o.settings = std::move(settings);
        o.paths = Paths::UnderRoot(dir.str());
        o.platformHost = std::make_shared<RecordingPlatformHost>();
        o.uiMode = std::make_shared<DesktopUiModeService>(o.settings.role);
        services = std::make_unique<Services>(std::move(o));
    }
    Services& s() { return *services; }
};

}  // namespace ktv::test
