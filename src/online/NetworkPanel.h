#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/SelectSetter.h"
#include "app/Task.h"

namespace ktv {

class FocusModel;
class Reachability;

// The calls NetworkPanel makes upward, wired by the composition root; an unset one does nothing.
struct NetworkPanelLink {
    // The connection controller's local IPv4 address; unset: the platform's.
    std::function<std::string()> localIPAddress;
};

// The network diagnostics screen: six checks, each writing a short status into its line.
// Main thread only; the song-server probe runs on the FTP pool.
class NetworkPanel {
public:
    static constexpr const char* kConnected = "已連線";
    static constexpr const char* kNoNetwork = "無網路";
    static constexpr const char* kChecking = "檢測中";
    static constexpr const char* kNotConnected = "無連線";
    static constexpr const char* kUpToDate = "最新版本";
    static constexpr const char* kProbeFile = "808279.mp4";

    // reachability null: the platform's.
    NetworkPanel(FocusModel& focus, std::shared_ptr<Reachability> reachability = nullptr);
    ~NetworkPanel();
    NetworkPanel(const NetworkPanel&) = delete;
    NetworkPanel& operator=(const NetworkPanel&) = delete;

    std::string lanCheck;
    std::string localIPCheck;
    std::string dnsCheck;
    std::string internetCheck;
    std::string dataCenterCheck;
    std::string songDatabaseCheck;
    SelectSetter setter;

    NetworkPanelLink links;

    void OnEnable();
    void OnDisable();

    void CheckAllInternet();
    void CheckLan();
    void CheckLocalIP();
    // False when resolving the own host name failed: the checks after it do not run.
    bool CheckDNS();
    Task CheckInternet();
    Task CheckDataCenter();
    void ChcekSongData();

    // The song server's probe address: FTPCONSTR joined with "video" and the probe file.
    static std::string ProbeUrl();
    bool Checking() const;

private:
    void StartTask(Task task, std::string name);

    std::shared_ptr<Reachability> m_reachability;
    std::vector<TaskHandle> m_tasks;
};

}  // namespace ktv
