#include "app/Services.h"

#include <cstdio>
#include <cstdlib>

#include "catalogue/SongDataManager.h"
#include "platform/PlatformHost.h"
#include "platform/UiModeService.h"
#include "queue/PlayerDataManager.h"
#include "singing/DetectAndroidTV.h"
#include "singing/GameManager.h"

namespace ktv {

namespace detail {
void SetCurrentServices(Services* s);
}

Services::Services(Options options)
    : settings(std::move(options.settings)),
      paths(std::move(options.paths)),
      keyStore(std::move(options.keyStore)),
      platformHost(std::move(options.platformHost)),
      uiMode(std::move(options.uiMode)) {
    if (CurrentOrNull()) {
        std::fprintf(stderr, "ktv: a second Services object was created\n");
        std::abort();
    }
    detail::SetCurrentServices(this);
    log.SetEcho(options.echoLog);
    if (!platformHost) platformHost = std::make_shared<DesktopPlatformHost>();
    if (!uiMode) uiMode = std::make_shared<DesktopUiModeService>(settings.role);
    songDataManager = std::make_unique<SongDataManager>();
}

Services::~Services() {
    // Consumers first: lists hold references into the catalogue.
    gameManager.reset();
    playerDataManager.reset();
    songDataManager.reset();
    detail::SetCurrentServices(nullptr);
}

void Services::Start() {
    if (m_started) return;
    m_started = true;
}

void Services::OnApplicationPause(bool) {}
void Services::OnApplicationQuit() {}

}  // namespace ktv
