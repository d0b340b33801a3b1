#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Task.h"
#include "catalogue/SortData.h"
#include "online/web/DownloadHandlerTextureCache.h"

namespace ktv {

struct Settings;

// The picture of a category tile: the box's SortDataItem and the phone's SortItem share it.
// It works out the entry's picture address, loads it through the picture cache and shows the
// picture or the default one. A reply that arrives after the tile was given another entry is
// dropped. Main thread only.
class SortItemPicture {
public:
    // Box tiles stop their running load when refilled; phone tiles let it run and drop it late.
    enum class Kind { Box, Phone };
    enum class Shows { Nothing, Default, Picture };

    struct Address {
        bool load = false;  // false: no request at all, the default picture shows at once
        std::string url;    // empty for an entry that has no picture (the load then fails)
    };

    // A form value: space as "+", ASCII letters, digits and - _ . ! * ( ) kept, every other
    // byte of the UTF-8 text as "%XX".
    static std::string EncodeName(std::string_view name);
    // The entry's picture: singers from the content server, talent shows and areas from the
    // web API host's picture folder.
    static Address PictureAddress(const SortData& data, const std::string& cdnBase, const std::string& serverImageUrl);
    static std::string CdnDirectPath(const Settings& settings);  // "http://" + content host + "/"

    explicit SortItemPicture(Kind kind, bool hasPictureElement = true);
    ~SortItemPicture();
    SortItemPicture(const SortItemPicture&) = delete;
    SortItemPicture& operator=(const SortItemPicture&) = delete;

    // The tile is given an entry.
    void SetData(const SortData& data);
    void CheckPictureUrl();
    Task LoadPicture(std::string mediaUrl);

    bool Loading() const;

    SortData sortData;
    std::string nImageUrl;
    std::shared_ptr<Texture2D> texture;
    bool hasPictureElement;
    Shows shows = Shows::Nothing;
    std::shared_ptr<Texture2D> shownPicture;  // what the picture element shows when Shows::Picture

private:
    void ShowDefault();
    Kind m_kind;
    std::vector<TaskHandle> m_loads;
};

}  // namespace ktv
