#pragma once
#include <QVariant>

#include "ui/kit/ViewFields.h"

namespace ktv {

// ViewValue <-> QVariant, the one place the two kinds of value meet. Texts are UTF-8 in the
// core and QString in QML; a list of texts becomes a QStringList.
QVariant ToVariant(const ViewValue& value);
ViewValue FromVariant(const QVariant& value);
ViewArgs FromVariantList(const QVariantList& values);

}  // namespace ktv
