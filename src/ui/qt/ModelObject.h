#pragma once
#include <QQmlPropertyMap>
#include <QString>
#include <QVariantList>
#include <vector>

#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

// One model object as QML sees it: a property per described field (its name as the model
// declares it) plus "present" (false while no object is registered at the id), and call()
// for the model's actions. Refresh() reads every field and tells QML only the ones whose
// value changed, so a static screen binds, and redraws, nothing. It holds no rules and no
// state beyond the values last handed out.
class ModelObject : public QQmlPropertyMap {
    Q_OBJECT
public:
    ModelObject(const ViewRegistry& registry, QString id, QObject* parent = nullptr);

    const QString& id() const { return m_id; }
    // The object now registered at the id, or null when there is none.
    void Bind(const ViewFields* fields);
    const ViewFields* Bound() const { return m_fields; }
    // Reads the fields; true when any of them changed.
    bool Refresh();

    // Runs the action of the object registered at the id now (an earlier call may have
    // replaced it); false when there is no object or no such action.
    Q_INVOKABLE bool call(const QString& name, const QVariantList& args = {});

private:
    void Set(const QString& key, const QVariant& value);

    const ViewRegistry& m_registry;
    QString m_id;
    const ViewFields* m_fields = nullptr;
    std::vector<QString> m_keys;  // per field of m_fields
    std::vector<ViewValue> m_last;
    bool m_fresh = true;  // nothing read yet since the last Bind
};

}  // namespace ktv
