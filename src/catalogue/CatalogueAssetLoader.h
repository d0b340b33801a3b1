#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/Task.h"
#include "catalogue/BookHolderSong.h"

namespace ktv {

// Loads the song catalogue at start: the asset file is read on a thread of its own, the
// records are handed to the main thread, and the load completes there in a later frame with
// SongDataManager::LoadDataFromAsset and then OnCatalogueLoaded. A missing or damaged file is
// logged and the load completes with what could be read. Frames never wait for the reader.
class CatalogueAssetLoader {
public:
    CatalogueAssetLoader();
    virtual ~CatalogueAssetLoader();  // stops the completion and joins the reader
    CatalogueAssetLoader(const CatalogueAssetLoader&) = delete;
    CatalogueAssetLoader& operator=(const CatalogueAssetLoader&) = delete;

    // Starts the read of streamingAssetsPath/songAssetReference; a second call does nothing.
    void Start();
    bool Completed() const { return m_completed; }

    // The asset's file name in the streaming-assets folder.
    std::string songAssetReference = "BookHolderSong.asset";
    // Run on the main thread after the load (the composition root sets
    // GameManager::CatalogueLoadCompleted here).
    std::function<void()> onLoadCompleted;

protected:
    virtual void OnCatalogueLoaded();

private:
    struct Loaded {
        std::shared_ptr<BookHolderSong> asset;  // null when the file could not be read at all
        std::string error;
    };
    Task Complete(AsyncResult<Loaded> result);

    std::thread m_reader;
    TaskHandle m_task;
    bool m_started = false;
    bool m_completed = false;
};

}  // namespace ktv
