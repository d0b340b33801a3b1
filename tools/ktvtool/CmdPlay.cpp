// `play`: headless playback of one address through the application's video player and mixer,
// with the singing screen's controls applied, for support and checks. Ends with one JSON line.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "app/Frame.h"
#include "app/Log.h"
#include "platform/video/MpvVideoPlayer.h"

namespace {

using ktvtool::Args;
using ktv::MpvVideoPlayer;
using ktv::VideoPlayer;

// The semitone ratio exactly as the singing screen holds it: a 32-bit float.
constexpr float kScale = 1.0594631f;

// The usage text serves twice: Fail prints it after an argument error, and the registration below
// hands it to the tool's command list.
constexpr const char* kUsage =
    "play ADDRESS [--state 0|1] [--pitch N] [--volume PCT] [--seconds S] [--pcm OUT.wav]"
    "   headless playback with the singing controls; prints one JSON line";

// The whole text has to be one finite number. from_chars stops at the first character it can't
// use, so the end check refuses "3x"; isfinite refuses "inf" and "nan", which from_chars accepts.
// A leading plus is refused too: "-2" works, "+2" does not.
std::optional<double> ParseNumber(const std::string& text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Returns 2 for a bad command line, so a caller can tell it from the 1 that Play returns when
// playback itself fails or times out.
int Fail(const std::string& what) {
    std::fprintf(stderr, "ktvtool play: %s\nusage: ktvtool %s\n", what.c_str(), kUsage);
    return 2;
}

int Play(const Args& given) {
    // TakeOption erases what it finds, so the work is done on a copy and only the address should
    // remain afterwards.
    Args args = given;
    const std::string stateText = ktvtool::TakeOption(args, "--state");
    const std::string pitchText = ktvtool::TakeOption(args, "--pitch");
    const std::string volumeText = ktvtool::TakeOption(args, "--volume");
    const std::string secondsText = ktvtool::TakeOption(args, "--seconds");
    const std::string pcmPath = ktvtool::TakeOption(args, "--pcm");
    // An unknown option, or a known one at the end without its value, is still in args here and is
    // refused, either by the count or by its leading dashes.
    if (args.size() != 1 || args[0].rfind("--", 0) == 0) return Fail("one ADDRESS expected");

    // The singing screen starts every visit in state 1 (accompaniment).
    int state = 1;
    if (!stateText.empty()) {
        if (stateText != "0" && stateText != "1") return Fail("--state must be 0 or 1");
        state = stateText == "1" ? 1 : 0;
    }
    // Zero semitones leaves the pitch alone, since the ratio computed below is then 1.
    double pitch = 0;
    if (!pitchText.empty()) {
        auto v = ParseNumber(pitchText);
        if (!v) return Fail("--pitch must be a number of semitones");
        pitch = *v;
    }
    double volumePct = 100;
    if (!volumeText.empty()) {
        auto v = ParseNumber(volumeText);
        if (!v || *v < 0 || *v > 100) return Fail("--volume must be a percentage from 0 to 100");
        volumePct = *v;
    }
    // Zero stands for "no --seconds given"; the time limit further down tests for it. An explicit
    // 0 is refused, so the two can't be confused.
    double seconds = 0;
    if (!secondsText.empty()) {
        auto v = ParseNumber(secondsText);
        if (!v || *v <= 0) return Fail("--seconds must be a positive number");
        seconds = *v;
    }

    std::string address = args[0];
    // Text without "://" is taken as a file path and resolved against the working directory. The
    // JSON line reports the resolved form.
    if (address.find("://") == std::string::npos) address = std::filesystem::absolute(address).string();

    ktv::CurrentLogger().SetEcho(true);
    ktv::Frame frame;
    MpvVideoPlayer::Options options;
    options.vo = "null";
    // With --pcm the sound goes to a file and playback is untimed, so a capture need not last as
    // long as the song. Without it the null output discards the sound and step() paces the frames
    // in real time.
    if (!pcmPath.empty()) {
        options.ao = "pcm";
        options.pcmFile = std::filesystem::absolute(pcmPath).string();
        options.untimed = true;
    } else {
        options.ao = "null";
    }
    options.playLength = seconds;
    auto player = std::make_unique<MpvVideoPlayer>(frame, options);

    nlohmann::ordered_json out;
    out["address"] = address;
    std::vector<std::string> events;
    bool ready = false, finished = false, failed = false;
    VideoPlayer::ErrorCode errorCode = VideoPlayer::ErrorCode::None;
    // The handler writes to the locals above by reference, and the loops below watch those flags.
    // If several errors arrive, the code of the last one is reported.
    player->Events.Add([&](VideoPlayer&, VideoPlayer::EventType type, VideoPlayer::ErrorCode code) {
        events.emplace_back(VideoPlayer::EventName(type));
        if (type == VideoPlayer::EventType::ReadyToPlay) ready = true;
        if (type == VideoPlayer::EventType::FinishedPlaying) finished = true;
        if (type == VideoPlayer::EventType::Error) {
            failed = true;
            errorCode = code;
        }
    });

    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    // One frame: in real time about every 10 ms; untimed, whenever the player has news.
    auto step = [&] {
        if (options.untimed)
            player->WaitForWakeup(0.05);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Update receives the measured time since the previous step in seconds, not a nominal 10
        // ms, because a sleep or a wake-up can take longer than asked.
        auto now = Clock::now();
        frame.Update(std::chrono::duration<double>(now - last).count());
        last = now;
    };
    // Guards against a stream that neither plays nor fails.
    auto runUntil = [&](auto done, double limitSeconds) {
        // The deadline uses the steady clock, so a change of the system time can't cut the wait
        // short. The condition is tested before the clock, so one that already holds succeeds
        // without a step.
        auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
        while (!done()) {
            if (Clock::now() > deadline) return false;
            step();
        }
        return true;
    };

    bool timedOut = false;
    // A refused address fails at once. Otherwise frames are run until the player is ready or
    // reports an error, with ten seconds beyond its own network timeout so that its error can
    // arrive before this wait gives up.
    if (!player->OpenMedia(address)) {
        failed = true;
        errorCode = VideoPlayer::ErrorCode::LoadFailed;
    } else if (!runUntil([&] { return ready || failed; }, options.networkTimeout + 10)) {
        timedOut = true;
    }

    // Each semitone multiplies the ratio by kScale: +2 gives about 1.1225 and -12 about 0.5. The
    // cast keeps the whole calculation in 32-bit floats.
    float ratio = std::pow(kScale, static_cast<float>(pitch));
    if (ready && !failed) {
        // As the singing screen switches the audio source: several tracks select the track and
        // keep its channels; one track puts the chosen channel on both speakers.
        const int tracks = player->GetAudioTrackCount();
        // state means two things. With several tracks it is the track index, and mask 3 (both
        // bits) keeps both channels. Otherwise it picks the channel bit: state 0 gives mask 1 and
        // state 1 gives mask 2.
        if (tracks > 1) {
            player->SetAudioOutput(ktv::AudioOutputMode::ChannelsAsIs, 3);
            player->SetActiveAudioTrack(state);
        } else {
            player->SetAudioOutput(ktv::AudioOutputMode::OneChannelToAll, 1 << state);
        }
        player->SetFloat(ktv::AudioMixer::kPitchShifterValue, ratio);
        // Turns the percentage into decibels: 100 gives 0 dB and 50 gives about -6.02 dB.
        player->SetFloat(ktv::AudioMixer::kMusicVol, static_cast<float>(20.0 * std::log10(volumePct / 100.0)));
        // Applied before playback starts, so a capture holds only the chosen settings.
        player->Play();
        // The limit is the expected length plus 30 seconds: --seconds 20 gives 50, and a
        // 240-second song without it gives 270. An unknown (zero) duration counts as one second.
        // Untimed runs get at least 120, so --seconds 20 with --pcm waits up to 120.
        double limit = (seconds > 0 ? seconds : std::max(1.0, player->GetSeekableTimeRange().duration)) + 30;
        if (options.untimed) limit = std::max(limit, 120.0);
        if (!runUntil([&] { return finished || failed; }, limit)) timedOut = true;
    }

    // The report is filled in after failures and timeouts too, and must be read before CloseMedia
    // and reset below take the player away.
    out["events"] = events;
    out["tracks"] = player->GetAudioTrackCount();
    out["track"] = player->GetActiveAudioTrack();
    out["output"] = player->GetAudioOutputMode() == ktv::AudioOutputMode::OneChannelToAll ? "OneChannelToAll"
                                                                                        : "ChannelsAsIs";
    out["mask"] = player->GetChannelMask();
    out["pitch"] = pitch;
    float value = 0;
    // Reports what the mixer actually holds; the requested ratio stands in when the mixer has no
    // value to give.
    out["ratio"] = player->GetFloat(ktv::AudioMixer::kPitchShifterValue, value) ? value : ratio;
    out["musicVol"] = player->GetFloat(ktv::AudioMixer::kMusicVol, value) ? value : 0.0f;
    out["played"] = player->GetCurrentTime();
    out["duration"] = player->GetSeekableTimeRange().duration;
    out["finished"] = finished;
    out["filters"] = player->FilterChain();
    if (failed) {
        out["error"] = {{"code", static_cast<int>(errorCode)},
                        {"text", VideoPlayer::ErrorText(errorCode)},
                        {"detail", player->LastErrorDetail()}};
    } else {
        out["error"] = nullptr;
    }
    out["timedOut"] = timedOut;
    if (!pcmPath.empty()) out["pcm"] = options.pcmFile;

    player->CloseMedia();
    player.reset();  // the capture file is complete only once the audio output is closed
    // An indent of -1 keeps the output on one line. The replace handler turns bytes that are not
    // UTF-8, for example in a file name, into U+FFFD, where the default handler would throw and
    // lose the report.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return failed || timedOut ? 1 : 0;
}

}  // namespace

// Registration happens while static objects are built, before main runs, so linking this source
// file in is enough to add the command.
KTVTOOL_COMMAND("play", kUsage, Play);
