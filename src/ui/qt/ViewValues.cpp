/*
 * Translates between the core's ViewValue and Qt's QVariant. ToVariant picks one overload for the
 * alternative held, FromVariant switches on the variant's type id and falls back to text, and
 * FromVariantList runs FromVariant over the arguments, keeping their order and count.
 */
#include "ui/qt/ViewValues.h"

#include <QStringList>

namespace ktv {

QVariant ToVariant(const ViewValue& value) {
    struct Visitor {
        QVariant operator()(std::monostate) const { return {}; }
        QVariant operator()(bool b) const { return b; }
        // int64_t is long on some platforms and long long on others; naming qlonglong fixes the
        // stored type to LongLong, which FromVariant maps back to int64_t.
        QVariant operator()(int64_t i) const { return QVariant::fromValue<qlonglong>(i); }
        QVariant operator()(double d) const { return d; }
        QVariant operator()(const std::string& s) const { return QString::fromStdString(s); }
        QVariant operator()(const std::vector<std::string>& list) const {
            QStringList out;
            out.reserve(static_cast<qsizetype>(list.size()));
            for (auto& s : list) out.push_back(QString::fromStdString(s));
            return out;
        }
    };
    return std::visit(Visitor{}, value);
}

ViewValue FromVariant(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool: return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return int64_t(value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float: return value.toDouble();
        case QMetaType::QString: return value.toString().toStdString();
        case QMetaType::QStringList: {
            std::vector<std::string> out;
            for (auto& s : value.toStringList()) out.push_back(s.toStdString());
            return out;
        }
        default: break;
    }
    // An invalid or null variant becomes monostate here, before the text conversion below is
    // tried.
    if (!value.isValid() || value.isNull()) return std::monostate{};
    // A type without its own case, a QUrl for example, travels as text if Qt can convert it, and
    // otherwise ends as monostate.
    if (value.canConvert<QString>()) return value.toString().toStdString();
    return std::monostate{};
}

ViewArgs FromVariantList(const QVariantList& values) {
    ViewArgs args;
    args.reserve(static_cast<size_t>(values.size()));
    for (auto& v : values) args.push_back(FromVariant(v));
    return args;
}

}  // namespace ktv
