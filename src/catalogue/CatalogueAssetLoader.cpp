#include "catalogue/CatalogueAssetLoader.h"

#include "app/Log.h"
#include "app/RunContext.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataManager.h"

namespace ktv {

CatalogueAssetLoader::CatalogueAssetLoader() = default;

CatalogueAssetLoader::~CatalogueAssetLoader() {
    m_task.Stop();
    if (m_reader.joinable()) m_reader.join();
}

void CatalogueAssetLoader::Start() {
    if (m_started) return;
    m_started = true;
    RunContext& services = RunContext::Current();
    std::string path = services.paths.streamingAssetsPath + "/" + songAssetReference;
    AsyncResult<Loaded> result;
    // The reader touches nothing but the file and the hand-over slot, so it is safe whatever
    // the main thread does meanwhile.
    m_reader = std::thread([path, result] {
        Loaded loaded;
        if (auto asset = OpenCatalogueAsset(path, &loaded.error))
            loaded.asset = std::make_shared<BookHolderSong>(std::move(*asset));
        result.Set(std::move(loaded));
    });
    m_task = services.frame.Start(Complete(result), "CatalogueAssetLoader");
}

Task CatalogueAssetLoader::Complete(AsyncResult<Loaded> result) {
    co_await NextFrame{};  // completes in a frame even when the read beats Start's return
    Loaded loaded = co_await result;
    if (m_reader.joinable()) m_reader.join();  // it has handed over its value: nothing left to wait for
    if (!loaded.error.empty()) Debug::LogError(loaded.error);
    SongDataManager::Instance()->LoadDataFromAsset(loaded.asset.get());
    // The catalogue holds the same records; the list itself is no longer needed.
    loaded.asset.reset();
    m_completed = true;
    OnCatalogueLoaded();
}

void CatalogueAssetLoader::OnCatalogueLoaded() {
    if (onLoadCompleted) onLoadCompleted();
}

}  // namespace ktv
