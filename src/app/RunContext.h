#pragma once
#include "app/Frame.h"
#include "app/Log.h"
#include "app/Paths.h"
#include "app/Settings.h"
#include "app/Toast.h"

namespace ktv {

// What every layer of one run shares: its log, settings, paths, frame and toast. The
// composition root (Services) is one; the layers below reach it as RunContext::Current()
// and never see the controllers above them. Only one exists at a time.
class RunContext {
public:
    RunContext(Settings settings, Paths paths);
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    static RunContext& Current();  // aborts when none exists: a programming error
    static RunContext* CurrentOrNull();

    Logger log;
    Settings settings;
    Paths paths;
    Frame frame;
    ToastModel toast;
};

}  // namespace ktv
