#pragma once
#include "platform/PlatformHost.h"

namespace ktv {

// The desktop platform under a Qt event loop: quitting ends the loop, and the process ends
// when main returns. Ending the process at once (std::exit) would run the static destructors
// while Qt's render thread is still drawing.
class QtPlatformHost : public DesktopPlatformHost {
public:
    void RequestQuit() override;
    void KillProcess() override;
};

}  // namespace ktv
