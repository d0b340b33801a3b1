#pragma once
#include <string_view>

namespace ktv {

// Measures a text as the marquee's label would draw it. The Qt layer answers with the label
// font's metrics; tests use a fake.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The text's preferred width, in the strip's units.
    virtual float PreferredWidth(std::string_view text) const = 0;
};

}  // namespace ktv
