#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ktv {
class Services;
}

namespace ktvtool {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args& args)>;  // args after the command name

struct Command {
    std::string name;
    std::string usage;
    CommandFn run;
};

std::vector<Command>& Registry();

struct Registrar {
    Registrar(std::string name, std::string usage, CommandFn fn) {
        Registry().push_back({std::move(name), std::move(usage), std::move(fn)});
    }
};

// Global options shared by every command (parsed before the command name or after it).
struct GlobalOptions {
    std::string configPath;  // --config FILE
};
GlobalOptions& Options();

// The core of one tool run: settings from --config (else the default file; a missing file gives
// the defaults, a malformed one throws), log lines echoed to stderr so stdout carries results.
std::unique_ptr<ktv::Services> MakeServices();

// Removes "--name VALUE" from args; returns the value or empty.
std::string TakeOption(Args& args, const std::string& name);
bool TakeFlag(Args& args, const std::string& name);

}  // namespace ktvtool

#define KTVTOOL_CONCAT2(a, b) a##b
#define KTVTOOL_CONCAT(a, b) KTVTOOL_CONCAT2(a, b)
#define KTVTOOL_COMMAND(name, usage, fn) \
    static ::ktvtool::Registrar KTVTOOL_CONCAT(ktvtool_reg_, __LINE__)(name, usage, fn)
