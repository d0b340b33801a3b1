#include "platform/AndroidBridge.h"

namespace ktv {

bool DesktopAndroidBridge::installApp(const std::string& apkPath, std::string* error) {
    if (error) *error = "No package installer on this platform: " + apkPath;
    return false;
}

bool RecordingAndroidBridge::installApp(const std::string& apkPath, std::string* error) {
    installed.push_back(apkPath);
    if (!accept && error) *error = "Package install refused: " + apkPath;
    return accept;
}

}  // namespace ktv
