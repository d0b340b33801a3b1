/*
 * Declares a type with one static accessor that returns a pointer.
 */
#pragma once

namespace ktv {

class DetectAndroidTV {
public:
    static DetectAndroidTV* Instance();
};

}  // namespace ktv
