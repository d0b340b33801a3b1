// The member web API without a host: nothing is requested.
#include <gtest/gtest.h>

#include "app/Log.h"
#include "online/member/WebApiManager.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

TEST(WebApiManager, EmptyHostMakesNoRequestAndSaysSoOnce) {
    test::TestRun run;  // the default settings: api_host = ""
    Services& s = run.s();
    ASSERT_TRUE(s.settings.apiHost.empty());
    CurrentLogger().Clear();
    std::vector<std::string> toasts;
    s.toast.OnShown.Add([&](const std::string& text) { toasts.push_back(text); });
    bool advertised = false;
    s.webApiManager->LoadAdvertiseFromServer([&](const std::vector<std::string>&) { advertised = true; });
    s.webApiManager->LoadSongRequest(nullptr);
    s.webApiManager->PressLogin("0912345678", "secret");
    for (int i = 0; i < 5 && s.webApiManager->RunningTasks() > 0; ++i) run.Frame(1.0 / 60);
    EXPECT_EQ(s.webApiManager->RunningTasks(), 0u) << "no request to wait for";
    EXPECT_FALSE(advertised);
    const std::string line =
        "Member web API: no host set ([web] api_host is empty), so no login, registration, song count or advertising "
        "request is made";
    EXPECT_EQ(CurrentLogger().Count(line), 1u);
    for (const auto& r : CurrentLogger().Records()) EXPECT_NE(r.level, LogLevel::Warning) << r.text;
    // The calls the user asked for fail as without a network; the advertising text quietly.
    for (int i = 0; i < 60; ++i) run.Frame(1.0 / 60);
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), std::string(WebApiManager::kNetworkErrorToast)), 2);
}

}  // namespace
}  // namespace ktv
