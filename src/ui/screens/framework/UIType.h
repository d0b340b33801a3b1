#pragma once
#include <string>

namespace ktv {

// A panel's descriptor: its path, the name after the path's last "/", and whether its
// one-time wiring has run.
struct UIType {
    explicit UIType(std::string path);
    std::string name;
    std::string path;
    bool init = false;
    bool Init() const { return init; }
    std::string ToString() const { return "name : " + name + " , path : " + path; }
};

}  // namespace ktv
