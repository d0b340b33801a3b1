#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ktv {

// The debug log knows three levels only, as the diagnostics are plain lines.
enum class LogLevel { Log, Warning, Error };

struct LogRecord {
    LogLevel level;
    std::string text;
};

// Thread-safe: the asset read and pool threads log too. Records are kept (bounded)
// so tests and the node tool can read what was logged.
class Logger {
public:
    void Write(LogLevel level, std::string_view text);
    std::vector<LogRecord> Records() const;
    bool Contains(std::string_view text) const;  // any record equal to text
    size_t Count(std::string_view text) const;   // records equal to text
    void Clear();
    // Also echo to stderr (the app and tools do; tests keep quiet).
    void SetEcho(bool echo) { m_echo = echo; }
    // Called for every record (under no lock), e.g. by the headless node.
    void SetSink(std::function<void(const LogRecord&)> sink);

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
    std::function<void(const LogRecord&)> m_sink;
    bool m_echo = false;
};

// The logger of the current Services, or a process-wide one when none exists.
Logger& CurrentLogger();

namespace Debug {
inline void Log(std::string_view text) { CurrentLogger().Write(LogLevel::Log, text); }
inline void LogWarning(std::string_view text) { CurrentLogger().Write(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { CurrentLogger().Write(LogLevel::Error, text); }
}  // namespace Debug

const char* LogLevelName(LogLevel level);

}  // namespace ktv
