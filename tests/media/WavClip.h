#pragma once
#include <string>
#include <vector>

namespace ktv::test {

// A WAV file read into float samples per channel, with the measurements the media tests make
// on a player's captured output.
class WavClip {
public:
    // Reads 16/24/32-bit PCM or 32-bit float, plain or extensible headers. A data chunk whose
    // size was never written (a capture cut short) runs to the end of the file.
    static bool Read(const std::string& path, WavClip& clip, std::string* error = nullptr);

    int rate = 0;
    std::vector<std::vector<float>> channels;

    size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
    double Seconds() const { return rate ? static_cast<double>(Frames()) / rate : 0; }

    // Peak amplitude (dBFS) of a sine at freq in [start, start + length) seconds: a
    // Hann-windowed single-bin DFT, so other tones and noise barely count.
    double ToneDb(int channel, double freq, double start, double length) const;
    // The strongest frequency in the window (FFT with interpolation between bins).
    double PeakFrequency(int channel, double start, double length) const;
    double RmsDb(int channel, double start, double length) const;
};

}  // namespace ktv::test
