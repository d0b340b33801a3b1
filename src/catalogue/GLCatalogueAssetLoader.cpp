/*
 * Runs the loading-page callback before the sub-page one, skipping either if unset.
 */
#include "catalogue/GLCatalogueAssetLoader.h"

namespace ktv {

void GLCatalogueAssetLoader::OnCatalogueLoaded() {
    if (loadingPageClose) loadingPageClose();
    if (subPageToggleEvent) subPageToggleEvent(0);
}

}  // namespace ktv
