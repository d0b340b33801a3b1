#pragma once
#include <string>

namespace ktv {

// One scrolling pass of the marquee.
struct NoticeMessage {
    float beginX = 0;    // local x at which the text starts
    float tPosX = 0;     // local x at which the pass ends
    float txtWidth = 0;  // the text's preferred width
    float duration = 0;  // seconds the pass lasts
    std::string message;
};

}  // namespace ktv
