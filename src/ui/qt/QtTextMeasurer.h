#pragma once
#include <QFont>
#include <QFontMetricsF>

#include "singing/TextMeasurer.h"

namespace ktv {

// The marquee's measure of a text: the advance of the label's font (set it to the font the
// QML label draws with, e.g. Theme's marquee font).
class QtTextMeasurer : public TextMeasurer {
public:
    explicit QtTextMeasurer(const QFont& font) : m_metrics(font) {}
    void SetFont(const QFont& font) { m_metrics = QFontMetricsF(font); }
    float PreferredWidth(std::string_view text) const override;

private:
    QFontMetricsF m_metrics;
};

}  // namespace ktv
