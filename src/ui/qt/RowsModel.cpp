/*
 * Presents a ViewList to QML while keeping only its count, its version and the last filled row.
 * Bind swaps the list under a full model reset, whereas Refresh compares versions and announces
 * the smaller changes. Reads go through Row(), which fills the cache on demand, and actions look
 * the list up in the registry again.
 */
#include "ui/qt/RowsModel.h"

#include "ui/qt/ViewValues.h"

namespace ktv {

RowsModel::RowsModel(const ViewRegistry& registry, QString id, QObject* parent)
    : QAbstractListModel(parent), m_registry(registry), m_id(std::move(id)) {}

void RowsModel::Bind(ViewList* list) {
    // Keeps a rebind after an unrelated registry change from resetting the model, which would make
    // views rebuild their delegates.
    if (list == m_list) return;
    bool wasPresent = m_list != nullptr;
    beginResetModel();
    m_list = list;
    // Role names are copied at bind time, and Refresh doesn't read them again.
    m_roles = list ? list->roles : std::vector<std::string>{};
    m_roleNames.clear();
    for (size_t i = 0; i < m_roles.size(); ++i)
        m_roleNames.insert(Qt::UserRole + static_cast<int>(i), QByteArray::fromStdString(m_roles[i]));
    int before = m_count;
    m_count = list && list->count ? static_cast<int>(list->count()) : 0;
    m_version = list ? list->version() : 0;
    m_cachedIndex = -1;
    endResetModel();
    if (before != m_count) emit countChanged();
    if (wasPresent != present()) emit presentChanged();
}

bool RowsModel::Refresh() {
    if (!m_list || m_list->version() == m_version) return false;
    m_version = m_list->version();
    m_cachedIndex = -1;
    int now = m_list->count ? static_cast<int>(m_list->count()) : 0;
    int before = m_count;
    // The count changes between the begin and end calls, as Qt requires. Going from 5 rows to 7
    // inserts rows 5 to 6, and going from 7 to 5 removes the same two.
    if (now > before) {
        beginInsertRows({}, before, now - 1);
        m_count = now;
        endInsertRows();
    } else if (now < before) {
        beginRemoveRows({}, now, before - 1);
        m_count = now;
        endRemoveRows();
    }
    // Rows present both before and after may hold new values: with 5 before and 7 now, rows 0 to 4
    // are announced.
    int common = std::min(now, before);
    if (common > 0) emit dataChanged(index(0), index(common - 1));
    if (now != before) emit countChanged();
    return true;
}

int RowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_count; }

const ViewList::Row* RowsModel::Row(int i) const {
    if (!m_list || !m_list->fill || i < 0 || i >= m_count) return nullptr;
    if (i != m_cachedIndex) {
        // Every slot is blanked first, so a field the fill step skips reads as empty instead of
        // showing the previous row's value.
        m_cachedRow.assign(m_roles.size(), ViewValue{});
        m_list->fill(static_cast<size_t>(i), m_cachedRow);
        m_cachedIndex = i;
    }
    return &m_cachedRow;
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
    const ViewList::Row* row = Row(index.row());
    size_t field = static_cast<size_t>(role - Qt::UserRole);
    // A role below UserRole wraps to a huge field number, but the role test rejects it before it
    // is used as an index.
    if (!row || role < Qt::UserRole || field >= row->size()) return {};
    return ToVariant((*row)[field]);
}

QHash<int, QByteArray> RowsModel::roleNames() const { return m_roleNames; }

bool RowsModel::call(const QString& name, int index, const QVariantList& args) {
    // The registry is asked instead of m_list, which may lag behind until the next Sync.
    ViewList* list = m_registry.FindList(m_id.toStdString());
    if (!list || !list->call || index < 0) return false;
    m_cachedIndex = -1;  // the action may change the rows
    return list->call(name.toStdString(), static_cast<size_t>(index), FromVariantList(args));
}

QVariantMap RowsModel::get(int index) const {
    QVariantMap out;
    const ViewList::Row* row = Row(index);
    if (!row) return out;
    for (size_t i = 0; i < row->size() && i < m_roles.size(); ++i)
        out.insert(QString::fromStdString(m_roles[i]), ToVariant((*row)[i]));
    return out;
}

}  // namespace ktv
