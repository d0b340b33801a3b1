#pragma once
#include <string>

namespace ktv::test {

// Media made by ffmpeg on first use and kept in the build folder, so later runs reuse it.
// Safe when several test processes ask at once: each file is written aside and renamed.
struct MediaFixtures {
    static constexpr double kLeftHz = 440;   // channel 0 of the stereo clip, track 0 of the two-track one
    static constexpr double kRightHz = 660;  // channel 1, track 1
    // lavfi's sine source has amplitude 1/8.
    static constexpr double kToneDb = -18.0618;
    static constexpr double kClipSeconds = 3;

    static std::string Folder();
    // testsrc video with one stereo track: 440 Hz on the left, 660 Hz on the right.
    static std::string Stereo();
    // testsrc video with two stereo tracks: track 0 carries 440 Hz, track 1 660 Hz.
    static std::string TwoTracks();
    static std::string NotMedia();   // text with a video file name
    static std::string Truncated();  // the stereo clip cut off part way through
    // A 10 s stereo clip as one-second HLS segments seg0.ts ... seg9.ts with "vod.m3u8".
    static std::string HlsFolder();
    static constexpr int kHlsSegments = 10;
    // A longer stereo clip for timing runs.
    static std::string LongStereo(int seconds);
};

}  // namespace ktv::test
