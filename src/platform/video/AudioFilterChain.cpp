#include "platform/video/AudioFilterChain.h"

#include <charconv>
#include <cmath>

namespace ktv {

namespace {
// The resample engine works at one fixed rate so the graph does not depend on the source.
constexpr int kPitchRate = 48000;
}  // namespace

std::string AudioFilterChain::Number(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 7);
    if (ec != std::errc()) return "0";
    std::string s(buf, end);
    // Trim "1.5000000" to "1.5"; mpv and lavfi read either, the short form is easier to log.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::string AudioFilterChain::VolumeExpression(float db) {
    if (!(db > kSilenceDb)) return "0";
    return Number(db) + "dB";
}

std::string AudioFilterChain::ChannelGraph() const {
    const int mask = channelMask & 3;
    std::string c0, c1;
    if (mode == AudioOutputMode::OneChannelToAll) {
        std::string src = mask == 1 ? "c0" : mask == 2 ? "c1" : "0.5*c0+0.5*c1";
        c0 = c1 = src;
    } else {
        if (mask == 3) return {};
        c0 = (mask & 1) ? "c0" : "0*c0";
        c1 = (mask & 2) ? "c1" : "0*c1";
    }
    // aformat first: a mono or multichannel source is brought to stereo, so that "c1" always
    // exists (pan refuses a missing input channel and the audio would go silent).
    return "aformat=channel_layouts=stereo,pan=stereo|c0=" + c0 + "|c1=" + c1;
}

std::string AudioFilterChain::PitchFilter() const {
    if (pitchRatio == 1.0f) return {};
    if (engine == PitchEngine::Rubberband) {
        std::string s = "@rb:rubberband=formant=shifted";
        if (!rubberbandOptions.empty()) s += ":" + rubberbandOptions;
        return s + ":pitch-scale=" + Number(pitchRatio);
    }
    const long rate = std::lround(kPitchRate * static_cast<double>(pitchRatio));
    const double tempo = static_cast<double>(kPitchRate) / static_cast<double>(rate);
    return "@rb:lavfi=[aresample=" + std::to_string(kPitchRate) + ",asetrate=" + std::to_string(rate) +
           ",aresample=" + std::to_string(kPitchRate) + ",atempo=" + Number(tempo) + "]";
}

std::string AudioFilterChain::Build() const {
    std::string chain;
    auto append = [&chain](const std::string& f) {
        if (f.empty()) return;
        if (!chain.empty()) chain += ",";
        chain += f;
    };
    const std::string ch = ChannelGraph();
    if (!ch.empty()) append("@ch:lavfi=[" + ch + "]");
    append(PitchFilter());
    append("@vol:lavfi=[volume=volume=" + VolumeExpression(volumeDb) + "]");
    return chain;
}

}  // namespace ktv
