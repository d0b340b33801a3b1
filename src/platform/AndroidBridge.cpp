/*
 * The desktop refuses each install and puts the package path in the error.
 */
#include "platform/AndroidBridge.h"

namespace ktv {

bool DesktopAndroidBridge::installApp(const std::string& apkPath, std::string* error) {
    if (error) *error = "No package installer on this platform: " + apkPath;
    return false;
}

}  // namespace ktv
