#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace ktv {

class Services;

// --trace: one JSON line on stdout per focus change (the control's id), per panel or page
// opened and closed, per toast and per log line, as the headless node reports them, so
// support and tests can follow a session without reading pixels.
class BoxTrace {
public:
    static void Emit(const nlohmann::json& line);
    void Attach(Services& services);
    // Once per frame: the page and cover-layer changes the models show.
    void AfterFrame(const std::string& currentPage, int64_t coverLayerCount);

private:
    std::string m_page;
    int64_t m_cover = 0;
};

}  // namespace ktv
