#pragma once

#include "playback/KSTRecentlyOpenedMovie.h"

#include <QList>
#include <QObject>

// A window's list of recently finished or cleared movies, in the order they were added; no size limit.
// Owned by the window; the playlist appends to it. Main thread only.
class KSTPlaylistHistory final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    const QList<KSTRecentlyOpenedMoviePtr> &items() const { return m_items; }
    void append(const KSTRecentlyOpenedMoviePtr &item);
    void removeAt(qsizetype index);

signals:
    void itemsChanged();

private:
    QList<KSTRecentlyOpenedMoviePtr> m_items;
};
