#pragma once
#include <string>

namespace ktv {

// What the key and volume panels share: a value shown as a text and a slider, moved by steps
// or set from the slider. The panels differ only in their text and their step.
class ValueStepper {
public:
    std::string valueText;
    float value;
    float slider;

protected:
    using Format = std::string (*)(float);
    ValueStepper(Format format, float initial, std::string initialText)
        : valueText(std::move(initialText)), value(initial), slider(initial), m_format(format) {}
    void Show(float v) { Show(v, m_format(v)); }
    void Show(float v, std::string text) {
        value = v;
        slider = v;
        valueText = std::move(text);
    }

private:
    Format m_format;
};

}  // namespace ktv
