#pragma once

#include <QList>
#include <QUrl>

// Opens what was dropped on a player window: the window's opener. Implemented by a QObject; held weakly.
// Main thread.
class KSTPlayerWindowDraggingDelegate
{
public:
    virtual ~KSTPlayerWindowDraggingDelegate() = default;

    // Movies, then subtitle files; `alternateBehavior`: Alt was held at the drop (inverts replacing).
    virtual void loadURLs(const QList<QUrl> &urls, bool alternateBehavior) = 0;
};
