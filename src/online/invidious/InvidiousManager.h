#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Task.h"
#include "ui/kit/UiState.h"
#include "catalogue/SongData.h"
#include "online/invidious/InvidiousConverter.h"
#include "online/invidious/InvidiousSearchData.h"

namespace ktv {

class FocusModel;
struct Settings;

// The calls InvidiousManager makes upward, wired by the composition root; an unset one does nothing.
struct InvidiousManagerLink {
    // The online result list (the song list module's LoadYoutubeDataList).
    std::function<void(std::vector<SongRef>& songDatas, const std::string& pageType)> loadYoutubeDataList;
};

// The online video search screen's controller: the search on the operator's video front-end
// instance, its watchdog, the loading overlay and the hand-over of the results to the online
// result list. It also names the instance text that video lookups read. Main thread only.
class InvidiousManager {
public:
    enum class ToggleType { music = 0, backing = 1, dj = 2, tiktok = 3 };

    struct SearchData {
        std::string searchString;
        std::string dateString;
        std::string durationString;
        std::string type;
        int totalPage = 0;
    };
    using SearchCallback = std::function<void(const std::vector<InvidiousSearchData>& results)>;

    static constexpr int kPageSize = 19;
    static constexpr double kSearchTimeoutSeconds = 20.0;
    static constexpr const char* kDefaultKeyword = "熱門歌曲";
    static constexpr const char* kResultTitleSuffix = "的搜尋結果";
    static constexpr const char* kSearchFailedToast = "網路異常或搜尋引擎維護中，請稍後再試";
    static constexpr std::array<const char*, 4> dateOption = {"none", "week", "month", "year"};
    static constexpr std::array<const char*, 3> durationOption = {"short", "medium", "long"};
    static constexpr std::array<const char*, 4> kToggleTexts = {" official music", " 伴唱", " DJ", " 抖音"};

    // Takes the search host and the instance text address from the current run's settings.
    explicit InvidiousManager(FocusModel& focus);
    ~InvidiousManager();
    InvidiousManager(const InvidiousManager&) = delete;
    InvidiousManager& operator=(const InvidiousManager&) = delete;

    static InvidiousManager* Instance();
    static std::string ApiSearchUrl(const Settings& settings);

    // Controls of the screen.
    std::string searchField;
    int dateDropdownField = 0;
    int durationDropdownField = 0;
    std::vector<bool> toggles = {false, false, false, false};  // in ToggleType order
    UiObject LoadingPage{false};
    // The UI's input handling: off while a search runs, so no control reacts.
    UiGroup uiInput;
    std::string extendInstanceUrl;
    std::string apiSearchUrl;

    InvidiousManagerLink links;

    // Working state of the last search.
    std::string searchString;
    std::string dateString;
    std::string durationString;
    SearchData searchData;
    std::vector<InvidiousSearchData> searchDatas;
    std::vector<InvidiousSearchData> searchDataList;
    InvidiousConverter invConverter;
    // The instance text split at commas, once StartLoadInstanceUrl has read it.
    std::vector<std::string> instanceUrls;

    void Search();
    void SearchWithParameter(SearchData searchData, SearchCallback callback);
    Task SearchOnInvidious(SearchData searchData, SearchCallback callback);
    Task SearchTimer();
    void OnSearchDone(const std::vector<InvidiousSearchData>& results);
    void LoadVideosOnUI(const std::vector<InvidiousSearchData>& videoList);
    void SetLoadingPanel(bool active);
    void StartLoadInstanceUrl();

    // The address of one result page; every value percent-encoded as UTF-8.
    std::string SearchPageUrl(const SearchData& data, int page) const;
    // The typed text plus the texts of the toggles that are on, in toggle order.
    std::string CompleteKeyword(std::string_view keyword) const;
    // Reads one result page: its first 19 entries, a missing entry or field left empty.
    static std::vector<InvidiousSearchData> ReadPage(const std::string& body, bool& isArray);
    bool Searching() const { return m_search.Running(); }

private:
    Task LoadInstanceUrl();
    static void Toast(const std::string& text);

    FocusModel& m_focus;
    uint64_t m_rememberedSelection = 0;
    TaskHandle m_search;
    TaskHandle m_timer;
    TaskHandle m_instance;
};

}  // namespace ktv
