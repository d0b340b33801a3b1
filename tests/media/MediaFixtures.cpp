/*
 * Supplies tests with sample media, mostly generated by running ffmpeg through the shell. Each
 * maker passes a name and a build step to Cached, which runs the step only if that name is missing
 * from Folder(). The string helpers assemble the command line, and Run throws when it fails.
 * Truncated and HlsFolder first ask for another clip and derive their own from it.
 */
#include "MediaFixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ktv::test {

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A nonzero status throws, so Cached never reaches the rename and a half-made file does not get
// the final name.
void Run(const std::string& command) {
    if (std::system((command + " </dev/null").c_str()) != 0)
        throw std::runtime_error("fixture command failed: " + command);
}

// Builds `name` with make(tempPath) unless it exists; the rename makes it appear whole.
template <typename Make>
std::string Cached(const std::string& name, Make make) {
    // An existing name is returned without looking inside it, so a changed recipe shows only under
    // a new name or in an emptied folder.
    const fs::path target = fs::path(MediaFixtures::Folder()) / name;
    if (fs::exists(target)) return target.string();
    // Placed beside the target so the rename stays within one file system; the process id keeps
    // concurrent builders apart.
    const fs::path temp = target.parent_path() / (".tmp-" + std::to_string(getpid()) + "-" + name);
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(temp);
    make(temp.string());
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) fs::remove_all(temp);  // another process won the race with the same content
    if (!fs::exists(target)) throw std::runtime_error("fixture not made: " + target.string());
    return target.string();
}

std::string Ffmpeg() { return "ffmpeg -hide_banner -loglevel error -nostdin -y"; }

std::string Sine(double hz) {
    return "-f lavfi -i sine=frequency=" + std::to_string(static_cast<int>(hz)) + ":sample_rate=48000";
}

// Small picture, a key frame every half second (fast seeks land near where asked).
std::string Video() { return "-f lavfi -i testsrc=size=160x120:rate=10"; }
// Five frames at 10 per second give the key frame every 0.5 s.
std::string VideoCodec() { return "-c:v libx264 -preset ultrafast -g 5"; }
std::string AudioCodec() { return "-c:a aac -b:a 256k"; }

std::string StereoClip(const std::string& out, int seconds) {
    // Input 0 is the picture, 1 and 2 are the mono tones that join turns into left and right. The
    // generated sources have no end, so -t sets the length.
    return Ffmpeg() + " " + Video() + " " + Sine(MediaFixtures::kLeftHz) + " " + Sine(MediaFixtures::kRightHz) +
           " -filter_complex \"[1:a][2:a]join=inputs=2:channel_layout=stereo[a]\" -map 0:v -map \"[a]\" -t " +
           std::to_string(seconds) + " " + VideoCodec() + " " + AudioCodec() + " -f matroska " + Quote(out);
}

}  // namespace

std::string MediaFixtures::Folder() {
    static const std::string folder = [] {
        fs::path p = fs::path(KTV_BUILD_DIR) / "media-fixtures-1";
        fs::create_directories(p);
        return p.string();
    }();
    return folder;
}

std::string MediaFixtures::Stereo() {
    return Cached("stereo.mkv", [](const std::string& out) { Run(StereoClip(out, static_cast<int>(kClipSeconds))); });
}

std::string MediaFixtures::LongStereo(int seconds) {
    return Cached("stereo-" + std::to_string(seconds) + "s.mkv",
                  [seconds](const std::string& out) { Run(StereoClip(out, seconds)); });
}

std::string MediaFixtures::TwoTracks() {
    return Cached("twotracks.mkv", [](const std::string& out) {
        // Each mono tone is copied to both sides of its own track, so the track playing can be
        // told from either speaker.
        Run(Ffmpeg() + " " + Video() + " " + Sine(kLeftHz) + " " + Sine(kRightHz) +
            " -filter_complex \"[1:a]pan=stereo|c0=c0|c1=c0[a0];[2:a]pan=stereo|c0=c0|c1=c0[a1]\""
            " -map 0:v -map \"[a0]\" -map \"[a1]\" -t " +
            std::to_string(static_cast<int>(kClipSeconds)) + " " + VideoCodec() + " " + AudioCodec() +
            " -f matroska " + Quote(out));
    });
}

std::string MediaFixtures::NotMedia() {
    return Cached("notmedia.mkv", [](const std::string& out) {
        std::ofstream f(out);
        f << "This is a song list, not a video.\n1\tSong\tSinger\n";
    });
}

std::string MediaFixtures::Truncated() {
    const std::string source = Stereo();
    return Cached("truncated.mkv", [&source](const std::string& out) {
        std::ifstream in(source, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream f(out, std::ios::binary);
        // Keeps the first 45 percent: 1000 bytes become 450.
        f.write(data.data(), static_cast<std::streamsize>(data.size() * 45 / 100));
    });
}

std::string MediaFixtures::HlsFolder() {
    const std::string source = LongStereo(kHlsSegments);
    return Cached("hls-10s", [&source](const std::string& out) {
        fs::create_directories(out);
        // Copying can cut only at key frames, and the half-second spacing puts one at every full
        // second. List size 0 keeps all ten segments in the playlist.
        Run(Ffmpeg() + " -i " + Quote(source) + " -c copy -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename " +
            Quote(out + "/seg%d.ts") + " " + Quote(out + "/vod.m3u8"));
    });
}

}  // namespace ktv::test
