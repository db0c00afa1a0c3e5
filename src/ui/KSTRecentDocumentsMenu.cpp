#include "ui/KSTRecentDocumentsMenu.h"

#include "util/KSTUserDefaults.h"

KSTRecentDocumentsMenu::KSTRecentDocumentsMenu(KSTUserDefaults &defaults, const QString &key, QWidget *parent)
    : QMenu(tr("Open &Recent"), parent)
    , m_defaults(defaults)
    , m_key(key)
{
    setToolTipsVisible(true);
    connect(this, &QMenu::aboutToShow, this, &KSTRecentDocumentsMenu::reload);
    reload();
}

void KSTRecentDocumentsMenu::reload()
{
    clear();
    bool any = false;
    for (const QString &entry : m_defaults.stringListValue(m_key)) {
        const QUrl url(entry, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            continue; // not something this program wrote
        const QString location = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
        const QString name = url.fileName().isEmpty() ? location : url.fileName();
        // An ampersand in a file name is text, not a mnemonic.
        QAction *item = addAction(QString(name).replace(u'&', QStringLiteral("&&")));
        item->setToolTip(location);
        connect(item, &QAction::triggered, this, [this, url] { emit documentChosen(url); });
        any = true;
    }
    if (any)
        addSeparator();
    // The items are made again when the menu next opens (not here, in the item's own signal).
    QAction *clearItem = addAction(tr("&Clear Menu"), this, [this] { m_defaults.remove(m_key); });
    clearItem->setEnabled(any);
}

void KSTRecentDocumentsMenu::noteDocumentURL(const QUrl &url)
{
    QStringList recent = m_defaults.stringListValue(m_key);
    const QString entry = url.toString(QUrl::FullyEncoded);
    recent.removeAll(entry);
    recent.prepend(entry);
    while (recent.size() > Limit)
        recent.removeLast();
    m_defaults.setValue(m_key, recent);
}
