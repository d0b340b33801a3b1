#pragma once
#include <array>
#include <cstddef>

namespace ktv {

// The remote control's keys plus a catch-all for any other key.
enum class Key { Escape, Up, Down, Left, Right, Ok, Other, Count };

// Key state per frame, fed by the host (Qt, the node tool, tests) before Frame::Update.
// "Down" means pressed in this frame; it is cleared when the frame ends.
class Input {
public:
    void Press(Key key) {
        m_down[Index(key)] = true;
        m_held[Index(key)] = true;
    }
    void Release(Key key) { m_held[Index(key)] = false; }
    void Tap(Key key) {  // down this frame, released at its end
        Press(key);
        m_releaseAtEnd[Index(key)] = true;
    }

    bool GetKeyDown(Key key) const { return m_down[Index(key)]; }
    bool GetKey(Key key) const { return m_held[Index(key)]; }
    bool AnyKeyDown() const {
        for (bool d : m_down)
            if (d) return true;
        return false;
    }
    bool AnyKey() const {
        for (bool h : m_held)
            if (h) return true;
        return false;
    }

    void EndFrame() {
        for (size_t i = 0; i < m_down.size(); ++i) {
            m_down[i] = false;
            if (m_releaseAtEnd[i]) m_held[i] = m_releaseAtEnd[i] = false;
        }
    }

private:
    static constexpr size_t Index(Key k) { return static_cast<size_t>(k); }
    std::array<bool, static_cast<size_t>(Key::Count)> m_down{};
    std::array<bool, static_cast<size_t>(Key::Count)> m_held{};
    std::array<bool, static_cast<size_t>(Key::Count)> m_releaseAtEnd{};
};

}  // namespace ktv
