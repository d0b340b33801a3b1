#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ktv::test {

// What a command printed on its standard output and how it ended.
struct CommandResult {
    int status = -1;  // the exit code; -1 when it could not run or did not exit
    std::string out;
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command line and collects its standard output (redirect stderr in the line).
inline CommandResult RunCommand(const std::string& commandLine) {
    CommandResult r;
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

#ifdef KTV_TOOL_PATH
// ktvtool with arguments that are already shell-safe; `redirects` ends the line ("2>&1" ...).
inline CommandResult RunKtvTool(const std::string& args, const std::string& redirects = "2>/dev/null",
                                const std::string& env = "") {
    return RunCommand(env + (env.empty() ? "" : " ") + ShellQuote(KTV_TOOL_PATH) + " " + args + " " + redirects);
}
#endif

}  // namespace ktv::test
