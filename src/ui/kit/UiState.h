#pragma once

namespace ktv {

// Model state of scene objects that the views draw: whether an object is active, and
// whether a group of controls takes input.
struct UiObject {
    bool active = false;
    void SetActive(bool value) { active = value; }
    bool activeSelf() const { return active; }
};

struct UiGroup {
    bool interactable = true;
    bool blocksRaycasts = true;
    float alpha = 1.0f;
};

}  // namespace ktv
