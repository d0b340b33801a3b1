#pragma once
#include <memory>
#include <string>

#include "app/Task.h"
#include "online/web/DownloadHandlerTextureCache.h"

namespace ktv {

// The contact QR picture from the web API host's picture folder, loaded through the picture
// cache when the component starts; the default picture on failure.
class QRImageDownloader {
public:
    enum class Shows { Nothing, Default, Picture };

    explicit QRImageDownloader(std::string pathUrl, bool hasImage = true)
        : pathUrl(std::move(pathUrl)), hasImage(hasImage) {}

    void Start() { LoadPicture(); }
    void LoadPicture();
    Task LoadPictureTask(std::string mediaUrl);
    bool Loading() const { return m_load.Running(); }

    std::string pathUrl;  // the picture's file name in the "QR/" folder
    std::string nImageUrl;
    std::shared_ptr<Texture2D> texture;
    bool hasImage;  // whether the picture element (mImage) exists
    Shows shows = Shows::Nothing;

private:
    TaskHandle m_load;
};

}  // namespace ktv
