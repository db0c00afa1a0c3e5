#pragma once

#include <QMenu>
#include <QUrl>

class KSTUserDefaults;

// File ▸ Open Recent: the recently opened movies kept in the settings (most recent first), each named by its
// file name with the full location as its tooltip, then "Clear Menu". Read each time the menu opens, so every
// window shows what any window opened last.
//
// Threads: main thread only. The settings must outlive the menu. Made by the window controller as a child of the
// window, which owns it.
class KSTRecentDocumentsMenu final : public QMenu
{
    Q_OBJECT

public:
    // The most URLs the list keeps.
    static constexpr qsizetype Limit = 10;

    // `key` names the settings' list of URL strings.
    KSTRecentDocumentsMenu(KSTUserDefaults &defaults, const QString &key, QWidget *parent = nullptr);

    // Makes the items from the settings as they are now (also done whenever the menu is about to show).
    void reload();
    // Puts an opened movie's URL first in the settings' list (once), dropping the oldest beyond Limit.
    void noteDocumentURL(const QUrl &url);

signals:
    void documentChosen(const QUrl &url);

private:
    KSTUserDefaults &m_defaults;
    QString m_key;
};
