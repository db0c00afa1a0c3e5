#pragma once

#include <QSortFilterProxyModel>

// Sits between a file dialog and its file-system model and disables every entry that is neither a folder nor a
// subtitle file, so that only those can be chosen while the rest stays visible.
//
// Threads: main thread only. Owned by its dialog.
class KSTSubtitleFileProxyModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    Qt::ItemFlags flags(const QModelIndex &index) const override;
};
