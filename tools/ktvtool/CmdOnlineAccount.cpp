// ktvtool login / check-update: the member login and the update check against the
// configured servers, driven by frames as the application drives them.
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "Command.h"
#include "app/Paths.h"
#include "services/Services.h"
#include "app/Settings.h"
#include "online/CheckUpdate.h"
#include "online/member/WebApiManager.h"
#include "online/web/WebRequestEngine.h"
#include "queue/PlayerDataManager.h"
#include "singing/GameManager.h"

using namespace ktv;

namespace {

// Real seconds allowed for one Drive call, however many requests are made within it.
constexpr double kGuardSeconds = 120;

// Frames until done() holds; false when the guard ran out first.
bool Drive(Services& s, const std::function<bool()>& done) {
    // The condition is tested before the first frame, so work that is already finished returns
    // true without running one. Each frame advances by a fixed 1/60 s whatever the wait really
    // took, while the guard follows the steady clock.
    auto engine = WebRequestEngine::Current();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGuardSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        engine->WaitForActivity(20);
        s.frame.Update(1.0 / 60);
    }
    return true;
}

int Login(ktvtool::Args args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: ktvtool login ACCOUNT   (password on standard input)\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    // getline removes just the '\n', so a line ending in CRLF would leave '\r' as part of the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    auto services = ktvtool::MakeServices();
    Services& s = *services;
    WebApiManager& api = *s.webApiManager;
    api.PressLogin(args[0], password);
    // The login runs as tasks that go on while Drive runs frames. It is over when none is left,
    // whatever the outcome, so success is checked separately below.
    if (!Drive(s, [&] { return api.RunningTasks() == 0; })) {
        std::fprintf(stderr, "ktvtool: login: no reply within %.0f s\n", kGuardSeconds);
        return 1;
    }
    // The toast is printed on success and failure alike; the login state alone decides the exit
    // code.
    if (s.toast.ShownCount() > 0) std::printf("%s\n", s.toast.Text().c_str());
    if (!GameManager::Instance()->IsLogin()) return 1;
    const MemberData& m = PlayerDataManager::Instance()->m_memberData;
    std::printf("member: %s (%s)\n", m.username.c_str(), m.account.c_str());
    return 0;
}

// Returns 2 for wrong usage or a missing URL setting, 1 when no decision was reached, and 0 when
// there is one, even if it says that an update is required.
int CheckUpdateCommand(ktvtool::Args args) {
    std::string current = ktvtool::TakeOption(args, "--current");
    if (current.empty() || !args.empty()) {
        std::fprintf(stderr, "usage: ktvtool check-update --current VERSION\n");
        return 2;
    }
    auto services = ktvtool::MakeServices();
    Services& s = *services;
    CheckUpdate& check = *s.checkUpdate;
    check.Start();
    // Tested after Start() and before the request, so a missing setting ends here with a clear
    // message and nothing is sent.
    if (check.versionUrl.empty()) {
        std::fprintf(stderr, "ktvtool: check-update: no update.version_url in the settings\n");
        return 2;
    }
    // Assigned after Start() so that --current has the last word over any version set there.
    check.applicationVersion = current;
    // The check is a task on the frame loop and needs Drive's updates to move on. Its result is
    // read from check.decision once the task has stopped.
    TaskHandle task = s.frame.Start(check.LoadTxtData(check.versionUrl), "LoadTxtData");
    if (!Drive(s, [&] { return !task.Running(); })) {
        std::fprintf(stderr, "ktvtool: check-update: no reply within %.0f s\n", kGuardSeconds);
        return 1;
    }
    using D = CheckUpdate::Decision;
    const char* name = CheckUpdateDecisionName(check.decision);
    switch (check.decision) {
        case D::UpToDate:
            std::printf("%s %s (latest %s)\n", name, current.c_str(), check.latestVersion.c_str());
            return 0;
        case D::Optional:
        case D::Required:
            std::printf("%s %s (running %s)\n", name, check.latestVersion.c_str(), current.c_str());
            return 0;
        // The reply had a version but a flag that wasn't recognised. The raw flag is shown, and
        // this still counts as an answer with exit code 0.
        case D::UnknownFlag:
            std::printf("%s %s (running %s, required flag \"%s\")\n", name, check.latestVersion.c_str(), current.c_str(),
                        check.requrieUpdate.c_str());
            return 0;
        case D::NetworkError:
            std::printf("%s %s\n", name, WebApiManager::kNetworkErrorToast);
            return 1;
        case D::Unreadable:
        case D::None:
            std::printf("%s\n", name);
            return 1;
    }
    // Reached only if the decision has a value that no case above lists.
    return 1;
}

}  // namespace

KTVTOOL_COMMAND("login", "login ACCOUNT   (password on standard input; saves the login like the app)", Login);
KTVTOOL_COMMAND("check-update", "check-update --current VERSION   (prints the update decision)", CheckUpdateCommand);
