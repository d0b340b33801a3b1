/*
 * Turns a WAV file into float samples per channel and measures tones, dominant pitch and level in
 * a chosen stretch of it. Read walks the RIFF chunks, keeps the fmt fields until the data chunk
 * arrives, and fills rate and channels, which the three measurements then only read. Each
 * measurement cuts its window the same way, seconds times rate clamped to the samples that exist,
 * and returns a fixed value when too little is left.
 */
#include "WavClip.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace ktv::test {

namespace {

// Goes through memcpy because a field can sit at an odd offset in the buffer. The bytes keep the
// host's order, which matches WAV's little-endian fields on a little-endian machine.
uint32_t U32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t U16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Returns false so that a caller can store the reason and leave in one statement; error may be
// null.
bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// In-place radix-2 transform, so the size must be a power of two; PeakFrequency rounds its window
// down to one.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Reorders the input by reversed index bits. j counts up from the top bit: for n = 8, i = 1,
    // 2, 3 give j = 4, 2, 6. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Zero at both ends and 1 in the middle. It divides by n - 1, so n must be above 1; the callers
// leave earlier for short windows.
double Hann(size_t i, size_t n) { return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / static_cast<double>(n - 1)); }

}  // namespace

bool WavClip::Read(const std::string& path, WavClip& clip, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return Fail(error, "cannot open " + path);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return Fail(error, path + " is not a WAV file");
    int format = 0, bits = 0, count = 0;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint32_t size = U32(&b[pos + 4]);
        const std::string id(&b[pos], 4);
        if (id == "fmt " && pos + 24 <= b.size()) {
            format = U16(&b[pos + 8]);
            count = U16(&b[pos + 10]);
            clip.rate = static_cast<int>(U32(&b[pos + 12]));
            bits = U16(&b[pos + 22]);
            if (format == 0xFFFE && pos + 34 <= b.size()) format = U16(&b[pos + 32]);  // the sub-format GUID
        } else if (id == "data") {
            if (count <= 0 || bits % 8 != 0) return Fail(error, path + ": data before a usable fmt chunk");
            const size_t avail = b.size() - pos - 8;
            // A size larger than the rest of the file is treated like an unwritten one, so a
            // placeholder of 0xFFFFFFFF also reads to the end.
            const size_t bytes = (size == 0 || size > avail) ? avail : size;
            const size_t width = static_cast<size_t>(bits / 8);
            // Rounds down, so an incomplete last frame is dropped: 10 bytes of 16-bit stereo give
            // 2 frames.
            const size_t frames = bytes / (width * static_cast<size_t>(count));
            clip.channels.assign(static_cast<size_t>(count), std::vector<float>(frames));
            const char* d = &b[pos + 8];
            for (size_t i = 0; i < frames; ++i) {
                for (int c = 0; c < count; ++c) {
                    const char* q = d + (i * static_cast<size_t>(count) + static_cast<size_t>(c)) * width;
                    float v;
                    if (format == 3 && bits == 32) {
                        std::memcpy(&v, q, 4);
                    } else if (format == 1 && bits == 16) {
                        v = static_cast<float>(static_cast<int16_t>(U16(q))) / 32768.0f;
                    } else if (format == 1 && bits == 24) {
                        // The three bytes go into the top of the 32-bit value, so the sign bit
                        // lands in place and the 32-bit divisor fits: bytes 00 00 C0 become
                        // 0xC0000000, which is -0.5.
                        int32_t x = (static_cast<uint8_t>(q[0]) << 8) | (static_cast<uint8_t>(q[1]) << 16) |
                                    (static_cast<uint8_t>(q[2]) << 24);
                        v = static_cast<float>(x) / 2147483648.0f;
                    } else if (format == 1 && bits == 32) {
                        v = static_cast<float>(static_cast<int32_t>(U32(q))) / 2147483648.0f;
                    } else {
                        return Fail(error, path + ": unsupported sample format " + std::to_string(format) + "/" +
                                               std::to_string(bits));
                    }
                    clip.channels[static_cast<size_t>(c)][i] = v;
                }
            }
            return true;
        }
        // Chunk bodies are padded to an even length, so a 5-byte body moves pos on by 14.
        pos += 8 + size + (size & 1);
    }
    return Fail(error, path + ": no data chunk");
}

// Dividing by the window's sum undoes the Hann weighting, and the factor 2 restores the half of a
// real sine that lies at the negative frequency. A sine of amplitude 0.5 comes out near -6 dB. An
// unknown channel throws from at().
double WavClip::ToneDb(int channel, double freq, double start, double length) const {
    const auto& x = channels.at(static_cast<size_t>(channel));
    const size_t s = static_cast<size_t>(start * rate);
    const size_t n = std::min(static_cast<size_t>(length * rate), x.size() > s ? x.size() - s : 0);
    // The same -400 that digital silence gives through the 1e-20 floor below.
    if (n < 16) return -400;
    std::complex<double> acc = 0;
    double wsum = 0;
    const double w = 2 * std::numbers::pi * freq / rate;
    for (size_t i = 0; i < n; ++i) {
        const double h = Hann(i, n);
        acc += h * static_cast<double>(x[s + i]) * std::polar(1.0, -w * static_cast<double>(i));
        wsum += h;
    }
    const double amp = 2 * std::abs(acc) / wsum;
    return 20 * std::log10(amp + 1e-20);
}

double WavClip::PeakFrequency(int channel, double start, double length) const {
    const auto& x = channels.at(static_cast<size_t>(channel));
    const size_t s = static_cast<size_t>(start * rate);
    const size_t avail = std::min(static_cast<size_t>(length * rate), x.size() > s ? x.size() - s : 0);
    // Only the largest power of two that fits is analysed, from the start of the window: 48000
    // samples available means 32768 used.
    size_t n = 1;
    while (n * 2 <= avail) n *= 2;
    if (n < 1024) return 0;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = Hann(i, n) * static_cast<double>(x[s + i]);
    Fft(a);
    // Bin 0, the constant offset, is never a candidate, and the search stops early enough that
    // both neighbours of the best bin exist.
    size_t best = 1;
    for (size_t k = 2; k + 1 < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    // A parabola through the log magnitudes of the peak bin and its neighbours.
    const double l = std::log(std::abs(a[best - 1]) + 1e-30), m = std::log(std::abs(a[best]) + 1e-30),
                 r = std::log(std::abs(a[best + 1]) + 1e-30);
    // The offset leans towards the stronger neighbour: l = 1, m = 3, r = 2 gives denom = -3 and d
    // = 1/6 of a bin upwards. Three equal values give 0, hence the test before dividing.
    const double denom = l - 2 * m + r;
    const double d = denom != 0 ? 0.5 * (l - r) / denom : 0;
    return (static_cast<double>(best) + d) * rate / static_cast<double>(n);
}

// Uses 10 * log10 because the mean is still squared, so a full-scale sine reads about -3 dB, not
// 0. Silence and an empty window both give -400.
double WavClip::RmsDb(int channel, double start, double length) const {
    const auto& x = channels.at(static_cast<size_t>(channel));
    const size_t s = static_cast<size_t>(start * rate);
    const size_t n = std::min(static_cast<size_t>(length * rate), x.size() > s ? x.size() - s : 0);
    if (n == 0) return -400;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[s + i]) * x[s + i];
    return 10 * std::log10(sum / static_cast<double>(n) + 1e-40);
}

}  // namespace ktv::test
