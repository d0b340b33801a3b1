/*
 * Drives an online search from the screen's controls to the result list. Search() collects the
 * inputs, starts the page requests and a timeout task, and blocks input behind the loading page.
 * SearchOnInvidious() gathers the pages in order and calls back once all have arrived;
 * OnSearchDone() then lifts the overlay and passes the converted songs on. The loading page's
 * active state also links the tasks: the watchdog ends when it finds the page off. Separately,
 * LoadInstanceUrl() reads a comma-separated list of instances.
 */
#include "online/invidious/InvidiousManager.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ui/kit/FocusModel.h"
#include "app/Log.h"
#include "ui/kit/Selectable.h"
#include "app/RunContext.h"
#include "online/member/WebApiManager.h"
#include "online/web/WebRequestExtensions.h"
#include "online/web/WebRequestTransfer.h"

namespace ktv {

namespace {
// The first manager constructed holds this slot; a later one leaves it alone, and the destructor
// clears it only for the holder.
InvidiousManager* g_instance = nullptr;

// Turns a drop-down index into its query word, falling back to the first option. For the three
// durations, index 2 gives "long", while 3 or -1 logs a warning and gives "short".
template <size_t N>
const char* Option(const std::array<const char*, N>& options, int index, const char* what) {
    if (index < 0 || static_cast<size_t>(index) >= N) {
        Debug::LogWarning(std::string(what) + " drop-down value " + std::to_string(index) + " is out of range; using \"" +
                          options[0] + "\"");
        return options[0];
    }
    return options[static_cast<size_t>(index)];
}
}  // namespace

InvidiousManager::InvidiousManager(FocusModel& focus) : m_focus(focus) {
    if (!g_instance) g_instance = this;
    const Settings& settings = RunContext::Current().settings;
    apiSearchUrl = ApiSearchUrl(settings);
    extendInstanceUrl = settings.extendInstanceUrl;
}

InvidiousManager::~InvidiousManager() {
    if (g_instance == this) g_instance = nullptr;
}

InvidiousManager* InvidiousManager::Instance() { return g_instance; }

std::string InvidiousManager::ApiSearchUrl(const Settings& settings) {
    return "https://" + settings.searchHost + "/api/v1/search?q=";
}

void InvidiousManager::Toast(const std::string& text) { RunContext::Current().toast.Show(text); }

void InvidiousManager::Search() {
    searchString = searchField;
    dateString = Option(dateOption, dateDropdownField, "Date");
    durationString = Option(durationOption, durationDropdownField, "Duration");
    // Two pages of kPageSize entries make room for at most 38 results.
    searchData = SearchData{searchString, dateString, durationString, "video", 2};
    SearchWithParameter(searchData, [this](const std::vector<InvidiousSearchData>& results) { OnSearchDone(results); });
    // The watchdog quits when it sees the loading page off, so the panel is switched on before the
    // timer starts.
    SetLoadingPanel(true);
    m_timer = RunContext::Current().frame.Start(SearchTimer(), "SearchTimer");
}

// The toggle texts begin with a space, so they append directly: "abc" with music and dj on gives
// "abc official music DJ". The loop stops at the shorter of the two lists because toggles is a
// resizable vector.
std::string InvidiousManager::CompleteKeyword(std::string_view keyword) const {
    std::string out(keyword.empty() ? std::string_view(kDefaultKeyword) : keyword);
    for (size_t i = 0; i < toggles.size() && i < kToggleTexts.size(); ++i)
        if (toggles[i]) out += kToggleTexts[i];
    return out;
}

void InvidiousManager::SearchWithParameter(SearchData data, SearchCallback callback) {
    // Only this task's copy is completed. The searchString member keeps the typed text, so the
    // result title later shows it without the toggle words.
    data.searchString = CompleteKeyword(data.searchString);
    m_search = RunContext::Current().frame.Start(SearchOnInvidious(std::move(data), std::move(callback)),
                                               "SearchOnInvidious");
}

// Pages count from 1. A keyword "a&b" is sent as "a%26b", so it stays inside the q parameter.
std::string InvidiousManager::SearchPageUrl(const SearchData& data, int page) const {
    using E = WebRequestExtensions;
    // Everything typed is one query value: "&", "#", "+" or "?" cannot start another.
    return apiSearchUrl + E::EscapeDataString(data.searchString) + "&type=" + E::EscapeDataString(data.type) +
           "&page=" + std::to_string(page) + "&sort=relevance&date=" + E::EscapeDataString(data.dateString) +
           "&duration=" + E::EscapeDataString(data.durationString) + "&region=TW";
}

std::vector<InvidiousSearchData> InvidiousManager::ReadPage(const std::string& body, bool& isArray) {
    // The result has kPageSize slots whatever the reply holds. Slots left blank have no type, so
    // InvidiousConverter drops them later.
    std::vector<InvidiousSearchData> page(kPageSize);
    // With exceptions turned off, malformed text parses to a discarded value, which is_array()
    // reports as false.
    nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    isArray = reply.is_array();
    if (!isArray) return page;
    for (size_t i = 0; i < page.size() && i < reply.size(); ++i) {
        const nlohmann::json& entry = reply[i];
        if (!entry.is_object()) continue;
        auto text = [&entry](const char* key) {
            auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        page[i].type = text("type");
        page[i].title = text("title");
        page[i].videoId = text("videoId");
        auto live = entry.find("liveNow");
        page[i].liveNow = live != entry.end() && live->is_boolean() && live->get<bool>();
    }
    return page;
}

// Both parameters are taken by value because the coroutine still uses them after its waits, when
// the caller's objects may be gone. Pages are requested one after another; if one fails, the
// callback is not called, even when earlier pages arrived.
Task InvidiousManager::SearchOnInvidious(SearchData data, SearchCallback callback) {
    // A negative count becomes 0 before the cast to size_t; with 0 pages, the callback gets an
    // empty list at once.
    int totalPage = std::max(0, data.totalPage);
    searchDatas.assign(static_cast<size_t>(totalPage) * kPageSize, InvidiousSearchData{});
    searchDataList.clear();
    for (int page = 1; page <= totalPage; ++page) {
        WebRequestTransfer request = WebRequestTransfer::Get(SearchPageUrl(data, page));
        co_await request.Send();
        if (request.GetResult() != WebResult::Success) {
            Debug::Log("Request error: " + request.Error());
            SetLoadingPanel(false);
            Toast(kSearchFailedToast);
            co_return;
        }
        if (request.Text().empty()) {
            Debug::Log("Empty response from server.");
            SetLoadingPanel(false);
            Toast(kSearchFailedToast);
            co_return;
        }
        bool isArray = false;
        std::vector<InvidiousSearchData> entries = ReadPage(request.Text(), isArray);
        if (!isArray) {
            // Left to the watchdog, which reports it once its time is up.
            Debug::LogWarning("Search reply of page " + std::to_string(page) + " is not a JSON array");
            co_return;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            // searchDatas is sized beforehand and filled by position: entry 0 of page 2 lands at
            // index 19. searchDataList grows by appending, so it holds the pages read so far.
            searchDatas[static_cast<size_t>(page - 1) * kPageSize + i] = entries[i];
            searchDataList.push_back(entries[i]);
        }
    }
    if (callback) callback(searchDataList);
}

// Adds up frame times until the limit, which covers all pages together and not each request. A
// finished or failed search switches the loading page off, and that ends this task without a
// toast.
Task InvidiousManager::SearchTimer() {
    co_await NextFrame{};
    Frame& frame = RunContext::Current().frame;
    double elapsed = 0;
    while (true) {
        if (!LoadingPage.activeSelf()) co_return;
        elapsed += frame.DeltaTime();
        if (elapsed >= kSearchTimeoutSeconds) {
            SetLoadingPanel(false);
            Toast(kSearchFailedToast);
            co_return;
        }
        co_await NextFrame{};
    }
}

void InvidiousManager::OnSearchDone(const std::vector<InvidiousSearchData>& results) {
    SetLoadingPanel(false);
    LoadVideosOnUI(results);
}

// The song list belongs to invConverter and is refilled by the next conversion, so a receiver that
// needs it longer must copy it.
void InvidiousManager::LoadVideosOnUI(const std::vector<InvidiousSearchData>& videoList) {
    std::vector<SongRef>& songs = invConverter.GetSongDataList(videoList);
    // An empty search was sent with the default keyword, so the title names that keyword too.
    if (searchString.empty()) searchString = kDefaultKeyword;
    if (links.loadYoutubeDataList) links.loadYoutubeDataList(songs, searchString + kResultTitleSuffix);
    else Debug::LogWarning("No online result list to show " + std::to_string(songs.size()) + " videos");
}

void InvidiousManager::SetLoadingPanel(bool active) {
    if (active) {
        LoadingPage.SetActive(true);
        Selectable* current = m_focus.CurrentSelected();
        // The serial is kept instead of the pointer, so a control that disappears during the
        // search is simply not found afterwards and nothing is selected.
        m_rememberedSelection = current ? current->Serial() : 0;
        uiInput.interactable = false;
        uiInput.blocksRaycasts = false;
    } else {
        LoadingPage.SetActive(false);
        uiInput.interactable = true;
        uiInput.blocksRaycasts = true;
        if (Selectable* remembered = m_focus.Find(m_rememberedSelection)) remembered->Select();
    }
}

void InvidiousManager::StartLoadInstanceUrl() {
    m_instance = RunContext::Current().frame.Start(LoadInstanceUrl(), "LoadInstanceUrl");
}

Task InvidiousManager::LoadInstanceUrl() {
    WebRequestTransfer request = WebRequestTransfer::Get(extendInstanceUrl);
    co_await request.Send();
    if (request.GetResult() != WebResult::Success) {
        Debug::Log("c8 ");
        Toast(WebApiManager::kNetworkErrorToast);
        co_return;
    }
    // Cleared only after a successful reply, so a failed request keeps the previous list.
    instanceUrls.clear();
    const std::string& text = request.Text();
    size_t start = 0;
    // Splits without trimming or dropping empty parts: "a,b" gives "a" and "b", "a," gives "a" and
    // an empty entry, and text without a comma becomes a single entry.
    for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        instanceUrls.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    instanceUrls.push_back(text.substr(start));
}

}  // namespace ktv
