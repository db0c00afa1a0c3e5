#pragma once

#include <QFileDialog>
#include <QList>
#include <QUrl>

// The open panel: any number of movie files and folders, chosen together. Items other than folders and movie
// files are shown but cannot be chosen. Choosing a folder answers the folder itself instead of entering it.
// Open it with open() (window-modal on its parent); after `accepted`, `urls()` holds the choice in order.
//
// Threads: main thread only. Non-native, so that the enabling rule applies on every desktop. Owned by whoever
// opens it, usually its parent window, until it is finished.
class KSTOpenMoviePanelController final : public QFileDialog
{
    Q_OBJECT

public:
    explicit KSTOpenMoviePanelController(QWidget *parent = nullptr);

    // A folder, or an item whose name has a movie type's extension (judged by the name when the item cannot be
    // examined, as for a broken link).
    static bool shouldEnableURL(const QUrl &url);

    const QList<QUrl> &urls() const { return m_urls; }

public slots:
    void accept() override;

private:
    QList<QUrl> m_urls;
};
