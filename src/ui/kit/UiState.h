#pragma once

namespace ktv {

// Model state of scene objects that the views draw: whether an object is active (it and
// everything under it is shown only while it and its parents are), and whether a group of
// controls takes input (a group takes none while it or an enclosing group does not).
struct UiObject {
    bool active = false;
    const UiObject* parent = nullptr;
    void SetActive(bool value) { active = value; }
    bool activeSelf() const { return active; }
    bool activeInHierarchy() const { return active && (!parent || parent->activeInHierarchy()); }
};

struct UiGroup {
    bool interactable = true;
    bool blocksRaycasts = true;
    float alpha = 1.0f;
    const UiGroup* parent = nullptr;
    bool TakesInput() const { return interactable && blocksRaycasts && (!parent || parent->TakesInput()); }
};

}  // namespace ktv
