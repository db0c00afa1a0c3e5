#pragma once

#include "ui/drawer/KSTPlaylistTableViewDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QHash>
#include <QPointer>
#include <QTableView>

#include <functional>

class KSTConstrainedClipView;
class QDrag;
class QMenu;
class QMimeData;
class QPainter;
class QPropertyAnimation;

// The drawer's table: one column, no headers or grid, per-pixel scrolling, extended row selection. Key presses
// go through the delegate first; the right button never changes the selection; a double click reports the row
// under the pointer. Rows are dragged with the delegate's data, offering Copy and Link only (never Move, which a
// file manager would take as leave to move the user's movie); drops of URLs and of the table's own rows are
// validated and performed by the delegate, with an indicator drawn here (a line above a row, a frame on one) in
// the mark colour, clear of the focus ring along the table's edges. The table's own drag is known by its data,
// which Qt hands unchanged to every drop within the process. Scrolls a row into view with an animation whose
// length follows the distance, and flashes rows. Remembers the "clicked row": the row under the pointer of the
// last mouse press or double click, none (-1) after a key press. Tab or Backtab into the table lands on the current
// row while it is in sight; without one, or with one out of sight, on the row the delegate names (selected, and
// scrolled to).
//
// Threads: main thread only. The delegate is held weakly; the scroll animation is a child of the table.
class KSTPlaylistTableView final : public QTableView
{
    Q_OBJECT

public:
    explicit KSTPlaylistTableView(QWidget *parent = nullptr);

    void setDelegate(KSTPlaylistTableViewDelegate *delegate) { m_delegate.reset(delegate); }
    // The desktop's part of a row drag: carries `drag` to where the pointer lets go, delivering the drag and drop
    // events there, and answers the action taken. Empty (the default) is QDrag::exec; tests stand in for the
    // pointer on a desktop that carries no drags (offscreen).
    using DragRunner =
        std::function<Qt::DropAction(QDrag &drag, Qt::DropActions actions, Qt::DropAction defaultAction)>;
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }
    // The menu a right click on a row opens (none below the last row); owned by the caller.
    void setContextMenu(QMenu *menu);

    int rowHeight() const;
    // Keeps the history rows above the resting position (the drawer sets the snap offset).
    KSTConstrainedClipView &clipView() const { return *m_clipView; }
    // No minimum height: the user may drag the drawer closed.
    QSize minimumSizeHint() const override;
    int clickedRow() const { return m_clickedRow; }
    // The row the open context menu acts on (outlined), or -1 while none is open.
    int contextMenuRow() const { return m_contextMenuRow; }
    // The selected rows, ascending.
    QList<int> selectedRowNumbers() const;
    // A row drag of this table is under way and carries `data`.
    bool isDragging(const QMimeData &data) const;
    // The drop indicator and the context menu's outline: the selection's colour made light enough to stand out
    // from the rows (at least 3:1 on the dark background).
    QColor markColor() const;

    // Scrolls the row into view, animated or at once; `completion` runs exactly once: at once when the row is
    // already fully visible (nothing moves), when the animation ends, or when a later scroll replaces it.
    void scrollRowToVisible(int row, bool animated, std::function<void()> completion);
    // Lets the row's background flash white and back within 0.5 s; rows not on screen are left alone.
    void flashRow(int row);
    // 0 normally, up to 1 at the height of a flash (read by the cell painter).
    double flashValue(int row) const { return m_flashValues.value(row, 0.0); }

signals:
    // A double click on the clicked row (the drawer plays it).
    void rowDoubleClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;

private:
    // The row a drop at the viewport point lands above: the row under it, the next one in its lower half, the
    // row count below the last row.
    int proposedDropRow(const QPoint &point) const;
    // The event carries this table's own row drag.
    bool isOwnDrag(const QDropEvent &event) const;
    std::optional<KSTPlaylistDropTarget> validateDrop(const QDropEvent &event) const;
    void setDropIndicator(std::optional<KSTPlaylistDropTarget> target);
    void paintDropIndicator(QPainter &painter) const;
    bool rowIsOnScreen(int row) const;
    void finishScroll();

    KSTWeakDelegate<KSTPlaylistTableViewDelegate> m_delegate;
    KSTConstrainedClipView *m_clipView;
    QPointer<QMenu> m_contextMenu;
    int m_clickedRow = -1;
    int m_contextMenuRow = -1;
    QPointer<QPropertyAnimation> m_scrollAnimation;
    std::function<void()> m_scrollCompletion;
    QHash<int, double> m_flashValues;
    std::optional<KSTPlaylistDropTarget> m_dropIndicator;
    DragRunner m_dragRunner;
    // The data of the row drag under way, owned by its QDrag.
    QPointer<QMimeData> m_ownDragData;
};

namespace KSTPlaylistTableViewScrolling {

// The length of an animated scroll over `distance` pixels: 0.05 s a row, at least 0.25 s and at most 0.5 s.
int durationMilliseconds(int distance, int rowHeight);

} // namespace KSTPlaylistTableViewScrolling
