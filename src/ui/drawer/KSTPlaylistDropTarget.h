#pragma once

#include <Qt>

// Where a drop on the playlist table lands: above the table row `row` (the row count: below the last row), or
// onto that row (subtitles for its movie), and what the drop does there (Copy, or Move for the table's own
// playlist rows).
struct KSTPlaylistDropTarget
{
    Qt::DropAction action = Qt::CopyAction;
    int row = 0;
    bool onRow = false;

    friend bool operator==(const KSTPlaylistDropTarget &, const KSTPlaylistDropTarget &) = default;
};
