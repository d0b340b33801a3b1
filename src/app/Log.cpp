/*
 * Stores log lines in a bounded list under a mutex and hands each one to an optional sink.
 * CurrentLogger chooses where lines go: the log of the current RunContext, or a process-wide
 * fallback.
 */
#include "app/Log.h"

#include <algorithm>
#include <cstdio>

#include "app/RunContext.h"

namespace ktv {

namespace {
constexpr size_t kMaxRecords = 20000;
}

void Logger::Write(LogLevel level, std::string_view text) {
    std::function<void(const LogRecord&)> sink;
    LogRecord rec{level, std::string(text)};
    {
        std::lock_guard lock(m_mutex);
        // At 20000 records the oldest 10000 go in one erase, so the shift is paid once per 10000
        // writes, not on each.
        if (m_records.size() >= kMaxRecords) {
            m_records.erase(m_records.begin(), m_records.begin() + kMaxRecords / 2);
        }
        m_records.push_back(rec);
        // Copied under the lock and called after it is released, so a sink that calls back into
        // the logger does not deadlock.
        sink = m_sink;
        if (m_echo) std::fprintf(stderr, "[%s] %s\n", LogLevelName(level), rec.text.c_str());
    }
    if (sink) sink(rec);
}

std::vector<LogRecord> Logger::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

bool Logger::Contains(std::string_view text) const { return Count(text) > 0; }

size_t Logger::Count(std::string_view text) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                             [&](const LogRecord& r) { return r.text == text; }));
}

void Logger::Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

void Logger::SetSink(std::function<void(const LogRecord&)> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

Logger& CurrentLogger() {
    static Logger fallback;
    // The returned reference is valid only while that run context lives, so look it up again
    // instead of keeping it.
    if (RunContext* s = RunContext::CurrentOrNull()) return s->log;
    return fallback;
}

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Log: return "log";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "log";
}

}  // namespace ktv
