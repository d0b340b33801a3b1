// ktvtool: the operator and support tool. Each command lives in its own source file and
// registers itself with KTVTOOL_COMMAND.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Command.h"

#include <stdexcept>

#include "services/Services.h"

namespace ktvtool {

// The list is a local static, built on the first call. Registrars in other source files run before
// main in no fixed order, and a plain global might not exist yet when they push into it.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

// main fills this in before it runs a command; code that runs during static initialisation would
// see an empty configPath.
GlobalOptions& Options() {
    static GlobalOptions options;
    return options;
}

// Takes the first match and its value out of args: {"a", "--state", "0"} returns "0" and leaves
// {"a"}. A name in last place has no value and stays in args for the command to refuse. A missing
// option and an empty value look the same to the caller.
std::string TakeOption(Args& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            // Copied before the erase, which would invalidate a reference into args.
            std::string v = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return v;
        }
    }
    return {};
}

std::unique_ptr<ktv::Services> MakeServices() {
    std::string path = Options().configPath.empty() ? ktv::DefaultSettingsPath() : Options().configPath;
    auto loaded = ktv::LoadSettingsFile(path);
    // The exception reaches main, which prints it and exits with 1.
    if (!loaded.settings) throw std::runtime_error(loaded.error);
    ktv::Services::Options o;
    // The paths are worked out first because the next line moves the settings away.
    o.paths = ktv::Paths::FromSettings(*loaded.settings);
    o.settings = std::move(*loaded.settings);
    o.echoLog = true;
    o.loadCatalogue = false;  // tools load what they need themselves
    auto services = std::make_unique<ktv::Services>(std::move(o));
    if (!loaded.warning.empty()) ktv::Debug::LogWarning(loaded.warning);
    return services;
}

bool TakeFlag(Args& args, const std::string& name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

}  // namespace ktvtool

static void Usage() {
    std::fprintf(stderr, "usage: ktvtool [--config FILE] COMMAND ...\ncommands:\n");
    // Sorts a copy, so the registry keeps its order. Registration order depends on how the program
    // was linked, and sorting makes the listing stable.
    auto cmds = ktvtool::Registry();
    std::sort(cmds.begin(), cmds.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (auto& c : cmds) std::fprintf(stderr, "  %s\n", c.usage.c_str());
}

int main(int argc, char** argv) {
    ktvtool::Args args(argv + 1, argv + argc);
    // Taken out before the command name is looked for, so --config works on either side of it and
    // the command doesn't see it.
    ktvtool::Options().configPath = ktvtool::TakeOption(args, "--config");
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        Usage();
        // Asking for help succeeds; giving no command at all is a usage error.
        return args.empty() ? 2 : 0;
    }
    std::string name = args[0];
    args.erase(args.begin());
    for (auto& c : ktvtool::Registry()) {
        if (c.name == name) {
            // Commands may simply throw: the message is printed under the command's name and the
            // exit code is 1, while 2 is kept for usage errors.
            try {
                return c.run(args);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ktvtool %s: %s\n", name.c_str(), e.what());
                return 1;
            }
        }
    }
    std::fprintf(stderr, "ktvtool: unknown command '%s'\n", name.c_str());
    Usage();
    return 2;
}
