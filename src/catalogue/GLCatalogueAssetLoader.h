#pragma once
#include <functional>

#include "catalogue/CatalogueAssetLoader.h"

namespace ktv {

// The phone's catalogue loader: after the load it closes the loading page and shows sub-page
// 0 of the phone screens instead of signalling the box controller.
class GLCatalogueAssetLoader : public CatalogueAssetLoader {
public:
    std::function<void()> loadingPageClose;        // SwitchManager::LoadingPageClose
    std::function<void(int)> subPageToggleEvent;  // SwitchManager::SubPageToggleEvent

protected:
    void OnCatalogueLoaded() override;
};

}  // namespace ktv
