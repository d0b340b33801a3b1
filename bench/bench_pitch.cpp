// CPU cost of the key change. A stereo clip plays in real time (audio to the null output,
// which keeps real time) through the application's player; the process's CPU time (all of
// mpv's threads) is divided by the seconds of audio played. The difference to "Plain" is the
// pitch shifter's own cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/Frame.h"
#include "platform/video/MpvVideoPlayer.h"

namespace {

// The length goes into both the ffmpeg command and the cached file's name, so a changed value
// makes a new clip instead of picking up one of the old length.
constexpr int kClipSeconds = 12;

std::string Clip() {
    // Runs once per process, on the first call. PlayClip makes that call before it reads the CPU
    // clock, so encoding the clip is not measured.
    static const std::string path = [] {
        namespace fs = std::filesystem;
        const fs::path p = fs::temp_directory_path() / ("ktv-bench-pitch-" + std::to_string(kClipSeconds) + "s.mkv");
        if (!fs::exists(p)) {
            // ffmpeg writes under a name of this process's own, and the rename happens only on
            // success. A failed or interrupted encode therefore never leaves a partial file at p,
            // which later runs would reuse because it exists.
            const fs::path tmp = p.string() + ".tmp" + std::to_string(getpid());
            const std::string cmd =
                "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25"
                " -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000"
                " -filter_complex \"[1:a][2:a]join=inputs=2:channel_layout=stereo[a]\" -map 0:v -map \"[a]\" -t " +
                std::to_string(kClipSeconds) + " -c:v libx264 -preset ultrafast -c:a aac -b:a 192k -f matroska '" +
                tmp.string() + "'";
            if (std::system(cmd.c_str()) == 0) fs::rename(tmp, p);
        }
        return p.string();
    }();
    return path;
}

// User plus system time of all threads of this process; child processes such as ffmpeg are not in
// RUSAGE_SELF. The microsecond sum may pass a million without harm: 1 s + 500,000 µs user and
// 700,000 µs system give 2.2 s.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Each pass opens the clip in a new player, waits until it is ready, sets the key, then measures
// from Play to the end. The reported time is the wall time; the cost itself is in the counters.
void PlayClip(benchmark::State& state, ktv::PitchEngine engine, const char* rubberbandOptions, float semitones) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        ktv::Frame frame;
        ktv::MpvVideoPlayer::Options o;
        o.vo = "null";
        o.ao = "null";
        o.pitchEngine = engine;
        // Null keeps the default of Options.
        if (rubberbandOptions) o.rubberbandOptions = rubberbandOptions;
        ktv::MpvVideoPlayer player(frame, o);
        bool ready = false, finished = false, failed = false;
        player.Events.Add([&](ktv::VideoPlayer&, ktv::VideoPlayer::EventType t, ktv::VideoPlayer::ErrorCode) {
            ready |= t == ktv::VideoPlayer::EventType::ReadyToPlay;
            finished |= t == ktv::VideoPlayer::EventType::FinishedPlaying;
            failed |= t == ktv::VideoPlayer::EventType::Error;
        });
        if (!player.OpenMedia(Clip())) {
            state.SkipWithError("open failed");
            return;
        }
        // An error ends this wait as well, so a clip that cannot be played does not hang the run.
        while (!ready && !failed) {
            player.WaitForWakeup(0.1);
            frame.Update(0.01);
        }
        if (failed) {
            state.SkipWithError("media failed");
            return;
        }
        // The factor is the twelfth root of two, so semitones become a frequency ratio: 3 gives
        // about 1.189, -5 about 0.749 and 0 exactly 1. It is set before the clock is read, so the
        // whole measured stretch plays in the new key.
        player.SetFloat(ktv::AudioMixer::kPitchShifterValue, std::pow(1.0594631f, semitones));
        const double cpu0 = CpuSeconds();
        const auto wall0 = Clock::now();
        auto last = wall0;
        player.Play();
        while (!finished && !failed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a frame of the app
            auto now = Clock::now();
            // The time really passed is handed on, since the sleep may last longer than its 10 ms.
            frame.Update(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        // Read while the player still exists, so tearing it down is not counted.
        const double cpu = CpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double audio = player.GetSeekableTimeRange().duration;
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpu;
        state.counters["audio_s"] = audio;
        // CPU time over the length of the audio: 0.6 s for a 12 s clip gives 5. An unknown length
        // of zero gives 0 instead of a division by zero.
        state.counters["pct_of_core"] = audio > 0 ? 100 * cpu / audio : 0;
    }
}

using ktv::PitchEngine;

// One iteration is fixed because each plays the whole clip in real time; the library would
// otherwise choose the count itself.
BENCHMARK_CAPTURE(PlayClip, Plain, PitchEngine::Resample, nullptr, 0.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayClip, ResampleUp3, PitchEngine::Resample, nullptr, 3.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayClip, ResampleDown5, PitchEngine::Resample, nullptr, -5.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// Differs from the next case only in pitch=speed, so the two together show what that option
// changes.
BENCHMARK_CAPTURE(PlayClip, RubberbandFasterSpeedUp3, PitchEngine::Rubberband, "engine=faster:pitch=speed", 3.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayClip, RubberbandFasterUp3, PitchEngine::Rubberband, "engine=faster", 3.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayClip, RubberbandFinerShortWindowUp3, PitchEngine::Rubberband,
                  "engine=finer:window=short:pitch=speed", 3.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(PlayClip, RubberbandFinerUp3, PitchEngine::Rubberband, "engine=finer", 3.0f)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
