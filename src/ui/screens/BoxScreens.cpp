/*
 * Builds the main menu, the key-pad test page and its search panel, and publishes their state as
 * view lists and fields. The constructor creates the buttons, links them into a grid, attaches
 * their actions and then fills the fields, many of them as lambdas that compute a value from the
 * running services. Start then adds the per-frame update, launches the address task and focuses
 * the first button. Queue changes and panel events feed back in through listeners that refresh the
 * menu list and the current page id.
 */
#include "ui/screens/BoxScreens.h"

#include <stdexcept>

#include "app/Log.h"
#include "catalogue/SongDataManager.h"
#include "queue/PlayerDataManager.h"
#include "remote/ConnectionManager.h"
#include "remote/qr/QRCodeShower.h"
#include "services/Services.h"
#include "singing/GameManager.h"
#include "ui/kit/GridLinks.h"
#include "webremote/WebRemoteServer.h"

namespace ktv {

const std::vector<BoxScreens::MenuEntry>& BoxScreens::Menu() {
    // Screen data: the main menu in reading order (rows of the grid below).
    static const std::vector<MenuEntry> menu = {
        {"order", "點歌", "mic", "hero", "歌名・注音・編號"},
        {"ordered", "已點歌曲", "list", "normal", ""},
        {"singer", "歌星點歌", "singer", "normal", "依歌星找歌"},
        {"language", "語種點歌", "globe", "normal", "國台粵英日韓"},
        {"area", "地區搜尋", "pin", "normal", ""},
        {"mood", "心情點歌", "smile", "normal", ""},
        {"talent", "綜藝選秀", "trophy", "normal", ""},
        {"member", "會員", "crown", "utility", ""},
        {"settings", "設定", "gear", "utility", ""},
        {"feedback", "問題回報", "chat", "utility", ""},
        {"network", "網路檢測", "wifi", "utility", ""},
        {"cache", "下載管理", "download", "utility", ""},
        {"keypadTest", "鍵盤測試", "keyboard", "utility", ""},
    };
    return menu;
}

// services.gameManager and services.playerDataManager must exist by now, since both are
// dereferenced during construction. The member initializers run in declaration order, so
// m_menuList and m_fields exist before the registrations that refer to them; their contents are
// filled in by the body.
BoxScreens::BoxScreens(Services& services)
    : m_services(services),
      m_context{services.frame, services.focus, *services.gameManager, {}, 0},
      m_toast(services.toast, services.focus.views),
      m_main(m_context, nullptr),
      m_menuListRegistration(services.focus.views, "main/menu", m_menuList),
      m_keypadPage(m_context, "page/keypad"),
      m_registration(services.focus.views, "main", m_fields) {
    GameManager& game = *services.gameManager;
    // Nests the menu's input group in the canvas's; mainPanelG is also the group that m_main
    // switches off while the member panel is open.
    game.mainPanelG.parent = &game.mainCanvasG;
    // Buttons are created in Menu() order, so m_menu[i] belongs to Menu()[i]; the list's fill
    // function below relies on this pairing.
    for (const MenuEntry& e : Menu()) {
        auto button = std::make_unique<Selectable>(services.focus, std::string("main/menu/") + e.name);
        button->label = e.label;
        button->icon = e.icon;
        button->group = &game.mainPanelG;
        button->object.parent = &game.MainCanvas;
        m_menu.push_back(std::move(button));
    }
    // Grid rows: the hero spans two columns of the first row.
    LinkGrid({
        {{&MenuButton("order"), 0, 2}, {&MenuButton("ordered"), 2}, {&MenuButton("singer"), 3}, {&MenuButton("language"), 4}},
        {{&MenuButton("area"), 0}, {&MenuButton("mood"), 1}, {&MenuButton("talent"), 2}},
        {{&MenuButton("member"), 0}, {&MenuButton("settings"), 1}, {&MenuButton("feedback"), 2},
         {&MenuButton("network"), 3}, {&MenuButton("cache"), 4}, {&MenuButton("keypadTest"), 5}},
    });
    // Panels and pages of later steps say so; each is wired here when it lands.
    for (auto& button : m_menu) {
        // The key-pad test has a page of its own, wired after the loop; the other buttons answer
        // with the toast.
        if (button->id() == "main/menu/keypadTest") continue;
        button->OnSubmit.Add([&game] { game.ToastMessage(kNotYetToast); });
    }
    MenuButton("keypadTest").OnSubmit.Add([this] { m_main.OpenPanel(m_keypadPage); });

    // The role order is a contract with fill below: the values of a row are given in this same
    // sequence.
    m_menuList.roles = {"id", "label", "icon", "kind", "detail"};
    m_menuList.count = [] { return Menu().size(); };
    m_menuList.fill = [this](size_t i, ViewList::Row& row) {
        const MenuEntry& e = Menu()[i];
        std::string detail = e.detail;
        // The name is a const char*, so it is wrapped in a std::string to compare text instead of
        // addresses.
        if (std::string(e.name) == "ordered") {
            PlayerDataManager* pdm = m_services.playerDataManager.get();
            // The "ordered" row replaces its sub-line with the live queue length: three waiting
            // songs give "3 首待唱", and a missing player manager counts as 0.
            detail = std::to_string(pdm ? pdm->waitSongList.size() : 0) + " 首待唱";
        }
        row = {ViewValue(m_menu[i]->id()), ViewValue(std::string(e.label)), ViewValue(std::string(e.icon)),
               ViewValue(std::string(e.kind)), ViewValue(detail)};
    };

    std::string error;
    auto keys = KeyChars::Load(KeyChars::DefaultPath(), &error);
    // A failed load does not stop the screens: the error is kept for KeyCharsError and logged, and
    // an empty layout stands in so that the panel can still be built.
    if (!keys) {
        m_keyCharsError = error;
        Debug::LogError("key layouts not loaded: " + error);
        keys = KeyChars{};
    }
    m_search = std::make_unique<SearchPanel>(services.focus, "search", std::move(*keys));
    m_search->object.parent = &m_keypadPage.object;
    // The key pop-up uses the same back-action stack as the pages and panels, so its entries must
    // nest with theirs.
    m_search->popUpKey.links.stackBackEvent = [&game](std::function<void()> a) { game.StackBackEvent(std::move(a)); };
    m_search->popUpKey.links.popBackEvent = [&game] {
        if (!game.BackbuttonStack.empty()) game.BackbuttonStack.pop_back();
    };
    // With no keys loaded there is no KeyButton(0) to focus, so the clear button becomes the
    // page's first control.
    if (m_search->KeyCount() > 0) m_keypadPage.setter.SetFirstSelect(&m_search->KeyButton(0));
    else m_keypadPage.setter.SetFirstSelect(&m_search->clearButton);
    // The "ordered" row shows the number of waiting songs, so a queue change must be announced as
    // a change of the menu list.
    services.playerDataManager->OnListAdjust.Add([this] { m_menuList.Changed(); });
    m_context.OnPanel.Add([this](const std::string& id, bool opened) {
        // A close clears the id if it is still the current one. Opening A, then B, then closing A
        // leaves B; closing B then leaves the text empty and does not bring A back.
        if (opened) m_currentPage = id;
        else if (m_currentPage == id) m_currentPage.clear();
    });

    m_fields.Constant("appName", ViewValue(std::string(kAppName)))
        .Constant("greeting", ViewValue(std::string(kGreeting)))
        .Constant("pairingTitle", ViewValue(std::string(kPairingTitle)))
        .Constant("pairingHint", ViewValue(std::string(kPairingHint)))
        .Constant("pairingWaiting", ViewValue(std::string(kPairingWaiting)))
        .Constant("noNetworkText", ViewValue(std::string(QRCodeShower::kNoNetworkText)))
        .Constant("nowPlayingTitle", ViewValue(std::string(kNowPlayingTitle)))
        .Constant("nothingPlaying", ViewValue(std::string(kNothingPlaying)))
        .Text("userIDText", m_main.userIDText)
        .Field("coverLayerCount", [&game] { return ViewValue(int64_t(game.CoverLayerCount())); })
        .Field("menuInteractable", [&game] { return ViewValue(game.mainPanelG.TakesInput()); })
        .Text("currentPage", m_currentPage)
        .Field("qrVisible", [this] { return ViewValue(!m_pairingUrl.empty()); })
        .Text("qrText", m_pairingUrl)
        .Text("address", m_address)
        .Field("nowPlaying", [this] {
            // Without a player manager the name is an empty string.
            PlayerDataManager* pdm = m_services.playerDataManager.get();
            return ViewValue(pdm ? pdm->GetNowSongName() : std::string());
        })
        .Field("catalogueLoaded", [this] { return ViewValue(!m_services.songDataManager->aAssetDataDic.empty()); });
}

BoxScreens::~BoxScreens() = default;

// Compares the whole id, so "order" finds "main/menu/order" and cannot match "main/menu/ordered".
// The result is a reference, which cannot express "not found", so an unknown name throws.
Selectable& BoxScreens::MenuButton(const std::string& name) {
    for (auto& b : m_menu)
        if (b->id() == "main/menu/" + name) return *b;
    throw std::out_of_range("no main menu button " + name);
}

// The flag makes a repeated call harmless to the run: a second pass would register Update twice
// and start a second address task.
void BoxScreens::Start() {
    if (m_started) return;
    m_started = true;
    m_services.frame.AddUpdate([this] { Update(); });
    m_addressTask = m_services.frame.Start(RefreshAddress(), "BoxScreens.RefreshAddress");
    MenuButton("order").Select();
}

// Hands the frame's input to the key pop-up once per frame.
void BoxScreens::Update() { m_search->popUpKey.Update(m_services.frame.input); }

// An endless coroutine that recomputes both texts, then sleeps for a second, so a network change
// shows up about a second later at most while frames keep running.
Task BoxScreens::RefreshAddress() {
    // The address and the browsers' pairing address (the web remote's, once this box hosts);
    // interfaces come and go (a cable, a Wi-Fi join).
    for (;;) {
        // Starts empty on each pass, so turning the LAN setting off clears the address and, with
        // it, the pairing address; the qrVisible field then turns false.
        std::string address;
        if (m_services.settings.lanEnabled) {
            address = m_services.connectionManager->LocalIPAddress();
            // The manager reports "no network" as a special text; it is turned into an empty
            // string so that it is never shown or paired with as an address.
            if (address == ConnectionManager::kNoNetworkAddress) address.clear();
        }
        m_address = address;
        // Needs both a web remote and a usable address; the condition groups as (remote and
        // address) before the choice is made.
        m_pairingUrl = m_services.webRemote && !address.empty() ? m_services.webRemote->PairingUrl() : std::string();
        // The suspension point of the loop: without it the task would never return control to the
        // frame.
        co_await Seconds(1);
    }
}

}  // namespace ktv
