/*
 * Turns player error codes and event types into constant text for logs and error reports; the
 * strings are literals, so callers never free them.
 */
#include "platform/video/VideoPlayer.h"

namespace ktv {

const char* VideoPlayer::ErrorText(ErrorCode code) {
    switch (code) {
        case ErrorCode::None: return "None";
        case ErrorCode::LoadFailed: return "LoadFailed";
        case ErrorCode::DecodeFailed: return "DecodeFailed";
        case ErrorCode::OutputFailed: return "OutputFailed";
        case ErrorCode::Unknown: return "Unknown";
    }
    // Reached only by a value matching no case, such as 150 cast to the enum.
    return "Unknown";
}

const char* VideoPlayer::EventName(EventType type) {
    switch (type) {
        case EventType::ReadyToPlay: return "ReadyToPlay";
        case EventType::Started: return "Started";
        case EventType::FinishedPlaying: return "FinishedPlaying";
        case EventType::Error: return "Error";
    }
    return "Unknown";
}

}  // namespace ktv
