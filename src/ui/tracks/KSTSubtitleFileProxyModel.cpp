/*
 * Disables, without hiding, every file-dialog entry that shouldEnableURL rejects.
 */
#include "ui/tracks/KSTSubtitleFileProxyModel.h"

#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"

#include <QFileSystemModel>

Qt::ItemFlags KSTSubtitleFileProxyModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    // A source that is not a file-system model leaves every entry's flags as they are.
    if (files && !KSTMovieSubtitleTracksMenu::shouldEnableURL(QUrl::fromLocalFile(files->filePath(mapToSource(index)))))
        flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return flags;
}
