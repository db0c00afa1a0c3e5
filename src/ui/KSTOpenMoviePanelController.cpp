#include "ui/KSTOpenMoviePanelController.h"

#include "media/KSTURLTypes.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace {

// Leaves every row in view and takes choosing away from those the rule refuses, so that the user still sees
// what a folder holds.
class MovieEnablingProxyModel final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        const auto *model = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (model
            && !KSTOpenMoviePanelController::shouldEnableURL(QUrl::fromLocalFile(model->filePath(mapToSource(index)))))
            flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return flags;
    }
};

} // namespace

KSTOpenMoviePanelController::KSTOpenMoviePanelController(QWidget *parent)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    // Broken links count as "system" entries; they are listed so that they can be judged by their names.
    setFilter(filter() | QDir::System);
    setProxyModel(new MovieEnablingProxyModel(this));
}

bool KSTOpenMoviePanelController::shouldEnableURL(const QUrl &url)
{
    // A broken link answers "not a directory" here, so it is judged by its name below.
    if (QFileInfo(url.toLocalFile()).isDir())
        return true;
    return KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::movieType());
}

void KSTOpenMoviePanelController::accept()
{
    // QFileDialog would enter a chosen folder; the folder itself is the answer here.
    QList<QUrl> urls;
    for (const QString &path : selectedFiles()) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (shouldEnableURL(url))
            urls << url;
    }
    if (urls.isEmpty())
        return;
    m_urls = urls;
    QDialog::accept();
}
