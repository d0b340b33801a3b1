#pragma once
#include <string>

namespace ktv {

// The Android UI-mode query as the role detection needs it. The Android port implements it
// through the Java bridge (Context.UI_MODE_SERVICE, getCurrentModeType()); the desktop one
// answers from the role setting or the --tv / --phone switch.
class UiModeService {
public:
    static constexpr int UI_MODE_TYPE_NORMAL = 1;
    static constexpr int UI_MODE_TYPE_TELEVISION = 4;  // Configuration.UI_MODE_TYPE_TELEVISION

    virtual ~UiModeService() = default;
    virtual int GetCurrentModeType() = 0;
};

class DesktopUiModeService : public UiModeService {
public:
    explicit DesktopUiModeService(std::string role) : m_role(std::move(role)) {}
    int GetCurrentModeType() override { return m_role == "tv" ? UI_MODE_TYPE_TELEVISION : UI_MODE_TYPE_NORMAL; }

private:
    std::string m_role;
};

}  // namespace ktv
