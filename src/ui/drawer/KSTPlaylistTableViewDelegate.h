#pragma once

#include "ui/drawer/KSTPlaylistDropTarget.h"

#include <QList>

#include <optional>

class KSTPlaylistTableView;
class QMimeData;

// What a playlist table asks its owner (the drawer) about key presses, the row the keyboard lands on, row drags and
// drops. Implemented by a QObject; held weakly. Called on the main thread from inside the table's event handling.
class KSTPlaylistTableViewDelegate
{
public:
    virtual ~KSTPlaylistTableViewDelegate() = default;

    // False passes every key press on to the table's parent widget.
    virtual bool tableViewShouldRespondToKeyDownEvents(KSTPlaylistTableView &table) = 0;
    // False when the delegate handled the key (a Qt::Key_* value) itself; true lets the table handle it.
    virtual bool tableViewShouldHandleKeyDown(KSTPlaylistTableView &table, int key) = 0;
    // The row Tab lands on when the table's current row is out of sight, or -1 for none.
    virtual int tableViewRowForKeyboardFocus(KSTPlaylistTableView &table) = 0;

    // The data of a drag of these table rows (ascending), owned by the caller; null: the rows are not dragged.
    virtual QMimeData *tableViewMimeDataForRows(KSTPlaylistTableView &table, const QList<int> &rows) = 0;
    // The drag that began with tableViewMimeDataForRows() has ended.
    virtual void tableViewDragEnded(KSTPlaylistTableView &table) = 0;
    // Where a drop proposed above `proposedRow` lands, or none when it is refused; `fromThisTable`: the drag
    // started in this table.
    virtual std::optional<KSTPlaylistDropTarget>
    tableViewValidateDrop(KSTPlaylistTableView &table, const QMimeData &data, int proposedRow, bool fromThisTable) = 0;
    // Performs a drop validated for `target`; false when nothing was taken.
    virtual bool tableViewAcceptDrop(KSTPlaylistTableView &table, const QMimeData &data,
                                     const KSTPlaylistDropTarget &target, bool fromThisTable) = 0;
};
