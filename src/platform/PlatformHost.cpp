#include "platform/PlatformHost.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "app/Log.h"

namespace ktv {

void PlatformHost::OpenURL(const std::string& url) { Debug::Log("Open URL: " + url); }

void DesktopPlatformHost::RequestQuit() {
    if (onQuit) onQuit();
}

void DesktopPlatformHost::KillProcess() { std::exit(0); }

namespace {
std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}
}  // namespace

// The desktop names itself the way a desktop player does: type "Desktop", the board's
// product name, the host name.
PlatformHost::DeviceInfo PlatformHost::GetDeviceInfo() const {
    DeviceInfo info;
    info.type = "Desktop";
    info.model = FirstLine("/sys/class/dmi/id/product_name");
    if (info.model.empty()) info.model = "Linux PC";
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) info.name = host;
    if (info.name.empty()) info.name = "localhost";
    return info;
}

}  // namespace ktv
