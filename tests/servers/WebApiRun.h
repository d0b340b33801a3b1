#pragma once
#include <memory>
#include <string>

#include "services/Services.h"
#include "online/member/WebApiManager.h"
#include "platform/AndroidBridge.h"
#include "platform/FileKeyStore.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"
#include "servers/FramePump.h"
#include "servers/OperatorSimProcess.h"
#include "support/TestServices.h"

namespace ktv::test {

// A run whose member web API host is operator-sim's HTTPS port, with its key pinned. The key
// store is a file, so login saves work without a desktop keyring. root: reuse a folder.
struct WebApiRun {
    TempDir dir;
    std::shared_ptr<RecordingPlatformHost> host = std::make_shared<RecordingPlatformHost>();
    std::unique_ptr<Services> services;

    static Settings PinnedSettings(const OperatorSimProcess& sim) {
        Settings settings;
        settings.apiHost = sim.HttpsHostPort();
        settings.pinnedKeys[sim.HttpsHostPort()] = sim.pin;
        return settings;
    }

    explicit WebApiRun(Settings settings, const std::string& root = "", std::shared_ptr<AndroidBridge> bridge = nullptr) {
        Services::Options o;
        o.settings = std::move(settings);
        o.paths = Paths::UnderRoot(root.empty() ? dir.str() : root);
        o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.platformHost = host;
        o.uiMode = std::make_shared<DesktopUiModeService>(o.settings.role);
        o.loadCatalogue = false;
        o.androidBridge = std::move(bridge);
        services = std::make_unique<Services>(std::move(o));
    }
    Services& s() { return *services; }
    WebApiManager& api() { return *services->webApiManager; }
    // Frames until every task of the web API has ended.
    int Settle() {
        return PumpUntil(*services, [this] { return services->webApiManager->RunningTasks() == 0; });
    }
};

// The form fields of the newest request the server saw on a path, in the order sent.
inline std::vector<std::pair<std::string, std::string>> LastForm(const OperatorSimProcess& sim,
                                                                  const std::string& path = "/api/CorvexWebAPI.php") {
    nlohmann::json last;
    for (const auto& r : sim.Requests())
        if (r["path"] == path) last = r;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!last.is_object()) return fields;
    nlohmann::json echo = nlohmann::json::parse(
        BlockingHttp("POST", sim.Http("/__echo"), last["body"].get<std::string>()).body,
        nullptr, false);
    for (const auto& f : echo["fields"]) fields.emplace_back(f[0], f[1]);
    return fields;
}

}  // namespace ktv::test
