#include "ui/qt/ModelObject.h"

#include "app/Log.h"
#include "ui/qt/ViewValues.h"

namespace ktv {

namespace {
// What a field reads as while its object is gone: the empty value of its last kind, so a
// binding such as `visible: node.visible` hides instead of keeping a stale true.
ViewValue EmptyLike(const ViewValue& v) {
    struct Visitor {
        ViewValue operator()(std::monostate) const { return std::monostate{}; }
        ViewValue operator()(bool) const { return false; }
        ViewValue operator()(int64_t) const { return int64_t(0); }
        ViewValue operator()(double) const { return 0.0; }
        ViewValue operator()(const std::string&) const { return std::string(); }
        ViewValue operator()(const std::vector<std::string>&) const { return std::vector<std::string>(); }
    };
    return std::visit(Visitor{}, v);
}
}  // namespace

ModelObject::ModelObject(const ViewRegistry& registry, QString id, QObject* parent)
    : QQmlPropertyMap(this, parent), m_registry(registry), m_id(std::move(id)) {
    Set(QStringLiteral("present"), false);
}

void ModelObject::Set(const QString& key, const QVariant& value) {
    // insert() notifies QML's bindings; it refuses names of the map's own members.
    insert(key, value);
}

void ModelObject::Bind(const ViewFields* fields) {
    if (fields == m_fields) return;
    // The old object's values fall back to empty ones; the new object's are read at Refresh.
    for (size_t i = 0; i < m_keys.size(); ++i) Set(m_keys[i], ToVariant(EmptyLike(m_last[i])));
    m_fields = fields;
    m_keys.clear();
    m_last.clear();
    if (fields) {
        for (auto& [name, get] : fields->Fields()) {
            QString key = QString::fromStdString(name);
            if (key == QLatin1String("present") || key == QLatin1String("call"))
                Debug::LogWarning("ModelObject: " + m_id.toStdString() + " field " + name + " is shadowed by the bridge");
            m_keys.push_back(key);
            m_last.emplace_back();
        }
    }
    m_fresh = true;
    Set(QStringLiteral("present"), fields != nullptr);
}

bool ModelObject::Refresh() {
    if (!m_fields) {
        bool changed = m_fresh;
        m_fresh = false;
        return changed;
    }
    bool changed = m_fresh;
    const auto& fields = m_fields->Fields();
    for (size_t i = 0; i < fields.size() && i < m_keys.size(); ++i) {
        if (!m_fresh && m_fields->IsConstant(i)) continue;  // read once, when bound
        ViewValue v = fields[i].second();
        if (!m_fresh && v == m_last[i]) continue;
        Set(m_keys[i], ToVariant(v));
        m_last[i] = std::move(v);
        changed = true;
    }
    m_fresh = false;
    return changed;
}

bool ModelObject::call(const QString& name, const QVariantList& args) {
    const ViewFields* fields = m_registry.Find(m_id.toStdString());
    if (!fields) return false;
    return fields->Call(name.toStdString(), FromVariantList(args));
}

}  // namespace ktv
