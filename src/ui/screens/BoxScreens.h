#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Task.h"
#include "devices/SearchPanel.h"
#include "ui/kit/Selectable.h"
#include "ui/kit/ToastView.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"
#include "ui/screens/framework/MainPanelManager.h"
#include "ui/screens/framework/Page.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv {

class Services;

// Every screen model of the box, built on one run's controllers: the main menu with its
// panels and pages, the key-pad test page and the toast. The views read them through the
// run's view registry; nothing here knows how they are drawn.
class BoxScreens {
public:
    static constexpr const char* kNotYetToast = "此功能即將推出，敬請期待";
    // The main screen's own texts (screen data).
    static constexpr const char* kAppName = "Tunevo KTV";
    static constexpr const char* kGreeting = "今晚想唱什麼？";
    static constexpr const char* kPairingTitle = "掃描點歌";
    static constexpr const char* kPairingHint = "手機瀏覽器點歌・播控";
    static constexpr const char* kPairingWaiting = "正在準備手機點歌…";
    static constexpr const char* kNowPlayingTitle = "現正播放";
    static constexpr const char* kNothingPlaying = "尚未點播歌曲";

    // One main-menu button: its id under "main/menu/", label, icon key, kind and sub-line.
    struct MenuEntry {
        const char* name;
        const char* label;
        const char* icon;
        const char* kind;  // "hero", "normal" or "utility"
        const char* detail;
    };
    static const std::vector<MenuEntry>& Menu();

    explicit BoxScreens(Services& services);
    ~BoxScreens();
    BoxScreens(const BoxScreens&) = delete;
    BoxScreens& operator=(const BoxScreens&) = delete;

    // After Services::Start: the per-frame steps, and the focus on the menu's first button.
    void Start();

    Selectable& MenuButton(const std::string& name);
    PanelContext& Context() { return m_context; }
    MainPanelManager& Main() { return m_main; }
    Page& KeypadPage() { return m_keypadPage; }
    SearchPanel& Search() { return *m_search; }
    // The error that stopped the key layouts loading (the test page then has no keys).
    const std::string& KeyCharsError() const { return m_keyCharsError; }

private:
    void Update();
    Task RefreshAddress();

    Services& m_services;
    PanelContext m_context;
    ToastView m_toast;
    MainPanelManager m_main;
    std::vector<std::unique_ptr<Selectable>> m_menu;
    ViewList m_menuList;
    ViewListRegistration m_menuListRegistration;
    Page m_keypadPage;
    std::string m_keyCharsError;
    std::unique_ptr<SearchPanel> m_search;
    std::string m_address;
    std::string m_pairingUrl;  // holds the pairing token: shown as a QR code, never logged
    std::string m_currentPage;
    ViewFields m_fields;
    ViewRegistration m_registration;
    TaskHandle m_addressTask;
    bool m_started = false;
};

}  // namespace ktv
