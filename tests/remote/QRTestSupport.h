/*
 * Gives the QR tests a synthetic camera frame, a decoder for textures and a way to run other QR
 * programs. CameraFrame paints a background and pastes a code on it, and DecodeTexture reads a
 * texture back as text. RunProgram starts a child process, reads its output to the end and then
 * collects its exit code; HaveProgram tells beforehand whether the program can be found.
 */
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "remote/qr/QRBarcodeReader.h"
#include "remote/qr/QRImage.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawnp so the child gets the
// same environment.
extern char** environ;

namespace ktv::test {

// A camera-sized frame: a soft grey gradient (no clean white page), with the code pasted at
// (x, y) when given.
inline QRTexture CameraFrame(const QRImage* code = nullptr, int x = 300, int y = 150, int width = 1600,
                             int height = 900) {
    auto frame = std::make_shared<QRImage>(width, height, QRImage::Format::Rgba);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            uint8_t* p = &frame->pixels[(static_cast<size_t>(py) * width + px) * 4];
            // Runs from 150 at the top left to 150 + 2498 * 60 / 2500 = 209 at the bottom right of
            // a 1600 by 900 frame, so no background pixel is pure white.
            const auto g = static_cast<uint8_t>(150 + (px + py) * 60 / (width + height));
            p[0] = g;
            p[1] = static_cast<uint8_t>(g - 10);
            p[2] = static_cast<uint8_t>(g - 20);
        }
    }
    if (code) {
        // A code reaching over the right or bottom edge is cut off there; x and y themselves must
        // not be negative.
        for (int cy = 0; cy < code->height && y + cy < height; ++cy) {
            for (int cx = 0; cx < code->width && x + cx < width; ++cx) {
                const uint8_t v = code->Luma(cx, cy);
                uint8_t* p = &frame->pixels[(static_cast<size_t>(y + cy) * width + x + cx) * 4];
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return frame;
}

inline std::optional<std::string> DecodeTexture(const QRTexture& texture) {
    if (!texture) return std::nullopt;
    return QRBarcodeReader().Decode(*texture);
}

struct ProgramResult {
    // Stays -1 when the program could not be started or was ended by a signal, which no normal
    // exit code equals.
    int exitCode = -1;
    std::string out;
};

// Runs a program found on PATH with exactly these arguments (no shell), collecting stdout.
inline ProgramResult RunProgram(const std::vector<std::string>& args) {
    ProgramResult result;
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    // zbar complains on stderr about the missing system bus; only stdout is the answer.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The pointers refer to the strings in args, which outlive the spawn; the list must end with a
    // null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or the read loop would never see the end of the
    // output.
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return result;
    }
    char buf[4096];
    // Reading comes before waitpid: a child that filled the pipe would block, and waiting for it
    // first would hang both.
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace ktv::test
