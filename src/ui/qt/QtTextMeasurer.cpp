/*
 * Measures UTF-8 text with the current font metrics; passing the length means no terminating null
 * is needed.
 */
#include "ui/qt/QtTextMeasurer.h"

#include <QString>

namespace ktv {

float QtTextMeasurer::PreferredWidth(std::string_view text) const {
    return static_cast<float>(
        m_metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

}  // namespace ktv
