#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records the URLs the application hands to the desktop, installed with QDesktopServices::setUrlHandler(scheme,
// this, "open").
//
// Threads: main thread only.
class OpenedURLs final : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};
