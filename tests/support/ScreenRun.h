#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/RecordingPlatform.h"
#include "app/Input.h"
#include "services/Services.h"
#include "singing/GameManager.h"
#include "support/TestServices.h"
#include "ui/kit/FocusModel.h"
#include "ui/kit/Selectable.h"
#include "ui/screens/framework/BasePanel.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv::test {

// A started run with no catalogue and no network, driven frame by frame with keys.
struct ScreenRun {
    TempDir dir;
    std::shared_ptr<RecordingPlatformHost> host = std::make_shared<RecordingPlatformHost>();
    std::unique_ptr<Services> services;
    std::unique_ptr<PanelContext> context;

    // adjust: changes to the run's settings (the LAN and the web remote are as by default).
    explicit ScreenRun(const std::function<void(Settings&)>& adjust = {}) {
        Services::Options o;
        if (adjust) adjust(o.settings);
        o.paths = Paths::UnderRoot(dir.str());
        o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.platformHost = host;
        o.uiMode = std::make_shared<DesktopUiModeService>("tv");
        o.loadCatalogue = false;
        services = std::make_unique<Services>(std::move(o));
        services->Start();
        context = std::make_unique<PanelContext>(PanelContext{s().frame, s().focus, game(), {}, 0});
    }
    Services& s() { return *services; }
    GameManager& game() { return *services->gameManager; }
    // One frame of 1/60 s with the keys pressed in it (Tap: released at its end).
    void Frame(std::initializer_list<Key> keys = {}, double dt = 1.0 / 60) {
        for (Key k : keys) s().frame.input.Tap(k);
        s().frame.Update(dt);
    }
    void Press(Key k) { Frame({k}); }
    void Seconds(double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60) Frame();
    }
    std::string Focused() {
        Selectable* now = s().focus.CurrentSelected();
        return now ? now->id() : "(none)";
    }
};

// An overlay panel with two controls; its Back closes it, or, while `inner` is set, steps
// back inside it (from its second control to its first) without closing.
class TestPanel : public BasePanel {
public:
    TestPanel(PanelContext& c, const std::string& path)
        : BasePanel(c, path), first(c.focus, path + "/first"), second(c.focus, path + "/second") {
        for (Selectable* s : {&first, &second}) {
            s->group = &group;
            s->object.parent = &object;
        }
        first.SetNavigation(Direction::Right, &second);
        setter.SetFirstSelect(&first);
    }
    void OpenPanel() override { OpenOverlay(); }
    void BackButton() override {
        if (inner) {
            inner = false;
            first.Select();
            return;
        }
        CloseOverlay();
    }
    Selectable first, second;
    bool inner = false;
};

}  // namespace ktv::test
