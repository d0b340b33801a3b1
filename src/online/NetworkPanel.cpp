/*
 * Runs the network diagnosis and writes each outcome to a text member for the screen.
 * CheckAllInternet is the entry point: the LAN, address and DNS checks and the song check finish
 * within the call, while the web and FTP probes run as coroutines and report later. Their handles
 * are kept in m_tasks, from which Checking tells whether a probe is still running.
 */
#include "online/NetworkPanel.h"

#include <algorithm>

#include "app/Log.h"
#include "app/RunContext.h"
#include "catalogue/SongDataManager.h"
#include "online/web/AccountCredentials.h"
#include "online/ftp/FTPDownloader.h"
#include "online/ftp/FTPClient.h"
#include "online/web/WebRequestTransfer.h"
#include "platform/Reachability.h"

namespace ktv {

NetworkPanel::NetworkPanel(FocusModel& focus, std::shared_ptr<Reachability> reachability)
    : setter(focus), m_reachability(reachability ? std::move(reachability) : MakeDefaultReachability()) {}

NetworkPanel::~NetworkPanel() {
    // The probes write to this object's members when they resume, so they are stopped before those
    // members go away.
    for (auto& t : m_tasks) t.Stop();
}

void NetworkPanel::OnEnable() { setter.OnOpen(); }
void NetworkPanel::OnDisable() { setter.OnBack(); }

void NetworkPanel::StartTask(Task task, std::string name) {
    // Drops finished handles first, so repeated presses do not make the list grow.
    std::erase_if(m_tasks, [](const TaskHandle& h) { return !h.Running(); });
    TaskHandle handle = RunContext::Current().frame.Start(std::move(task), std::move(name));
    // A task that has already ended when Start returns is not stored.
    if (handle.Running()) m_tasks.push_back(std::move(handle));
}

bool NetworkPanel::Checking() const {
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const TaskHandle& h) { return h.Running(); });
}

void NetworkPanel::CheckAllInternet() {
    CheckLan();
    CheckLocalIP();
    // A failed lookup ends the run here, and the remaining three results keep their earlier text.
    // Having no network at all returns true, so the probes still run and report for themselves.
    if (!CheckDNS()) return;
    // A probe of an earlier press keeps running and writes its own result when it ends.
    StartTask(CheckInternet(), "CheckInternet");
    StartTask(CheckDataCenter(), "CheckDataCenter");
    ChcekSongData();
}

void NetworkPanel::CheckLan() { lanCheck = m_reachability->InternetReachable() ? kConnected : kNoNetwork; }

void NetworkPanel::CheckLocalIP() {
    std::string address = links.localIPAddress ? links.localIPAddress() : m_reachability->LocalIPv4();
    localIPCheck = address != "0.0.0.0" ? kConnected : kNoNetwork;
}

bool NetworkPanel::CheckDNS() {
    if (!m_reachability->InternetReachable()) {
        dnsCheck = kNoNetwork;
        return true;
    }
    Reachability::HostAddresses result = m_reachability->ResolveHostName(m_reachability->HostName());
    if (!result.ok) {
        Debug::LogWarning(result.error);
        return false;
    }
    if (!result.addresses.empty()) dnsCheck = kConnected;
    return true;
}

Task NetworkPanel::CheckInternet() {
    internetCheck = kChecking;
    // The web API host's pinned key (where one is set) applies to this request too.
    WebRequestTransfer request = WebRequestTransfer::Get("https://" + RunContext::Current().settings.apiHost + "/");
    co_await request.Send();
    internetCheck = request.GetResult() == WebResult::Success ? kConnected : kNoNetwork;
}

std::string NetworkPanel::ProbeUrl() { return FTPDownloader::Join(FTPDownloader::Join(FTPDownloader::FTPCONSTR(), "video"), kProbeFile); }

Task NetworkPanel::CheckDataCenter() {
    dataCenterCheck = kChecking;
    AccountCredentials account = AccountCredentials::FTPFromSettings(RunContext::Current().settings);
    AsyncResult<FTPResult> probe = FTPClient::ProbeAsync(ProbeUrl(), std::move(account));
    FTPResult result = co_await probe;
    // FTP reply 150 announces that a transfer is about to start, and 200 is accepted as well. Any
    // other code, such as 550 for an unavailable file, counts as no network.
    bool connected = result.responseCode == 150 || result.responseCode == 200;
    if (!connected && !result.error.empty()) Debug::LogWarning(result.error);
    dataCenterCheck = connected ? kConnected : kNoNetwork;
}

// Does not suspend, so the checking text is already replaced when the call returns. A missing
// SongDataManager and an empty song list give the same result.
void NetworkPanel::ChcekSongData() {
    songDatabaseCheck = kChecking;
    SongDataManager* songs = SongDataManager::Instance();
    songDatabaseCheck = songs && !songs->GetAllSong().empty() ? kUpToDate : kNotConnected;
}

}  // namespace ktv
