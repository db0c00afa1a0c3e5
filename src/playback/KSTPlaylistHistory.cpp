#include "playback/KSTPlaylistHistory.h"

void KSTPlaylistHistory::append(const KSTRecentlyOpenedMoviePtr &item)
{
    m_items.append(item);
    emit itemsChanged();
}

void KSTPlaylistHistory::removeAt(qsizetype index)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items.removeAt(index);
    emit itemsChanged();
}
