#pragma once
#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <vector>

#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

// A model's list as a QML model: one role per row field (named as the model names it), the
// rows filled on demand by the list's own fill step for the row being bound (so a 100,000-row
// list costs only the rows on screen). Refresh() compares the list's version: rows that came
// or went are inserted or removed at the end, the rest are announced as changed, and a view
// re-reads only the rows it shows.
class RowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool present READ present NOTIFY presentChanged)
public:
    RowsModel(const ViewRegistry& registry, QString id, QObject* parent = nullptr);

    const QString& id() const { return m_id; }
    void Bind(ViewList* list);
    ViewList* Bound() const { return m_list; }
    bool Refresh();  // true when rows changed

    int count() const { return m_count; }
    bool present() const { return m_list != nullptr; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row's action (the list registered at the id now); false when there is none.
    Q_INVOKABLE bool call(const QString& name, int index, const QVariantList& args = {});
    // One row as a map of its fields, for scripts and tests.
    Q_INVOKABLE QVariantMap get(int index) const;

signals:
    void countChanged();
    void presentChanged();

private:
    const ViewList::Row* Row(int index) const;

    const ViewRegistry& m_registry;
    QString m_id;
    ViewList* m_list = nullptr;
    std::vector<std::string> m_roles;
    QHash<int, QByteArray> m_roleNames;
    int m_count = 0;
    uint64_t m_version = 0;
    // The row last filled: a delegate reads its roles one after the other.
    mutable int m_cachedIndex = -1;
    mutable ViewList::Row m_cachedRow;
};

}  // namespace ktv
