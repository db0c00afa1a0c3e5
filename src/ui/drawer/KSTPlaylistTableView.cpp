#include "ui/drawer/KSTPlaylistTableView.h"

#include "ui/drawer/KSTConstrainedClipView.h"
#include "util/KSTPlaylistIndexes.h"

#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

KSTPlaylistTableView::KSTPlaylistTableView(QWidget *parent)
    : QTableView(parent)
    , m_clipView(new KSTConstrainedClipView(*this, [this] { return verticalHeader()->length(); }))
{
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false); // drawn here
    // Tab leaves the table for the pane's controls; the arrows move between the rows.
    setTabKeyNavigation(false);
}

void KSTPlaylistTableView::updateGeometries()
{
    m_clipView->geometriesWillUpdate();
    QTableView::updateGeometries();
    m_clipView->geometriesDidUpdate();
}

int KSTPlaylistTableView::rowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

QSize KSTPlaylistTableView::minimumSizeHint() const
{
    return {QTableView::minimumSizeHint().width(), 0};
}

QList<int> KSTPlaylistTableView::selectedRowNumbers() const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void KSTPlaylistTableView::keyPressEvent(QKeyEvent *event)
{
    m_clickedRow = -1;
    KSTPlaylistTableViewDelegate *delegate = m_delegate.get();
    if (delegate && !delegate->tableViewShouldRespondToKeyDownEvents(*this)) {
        event->ignore(); // the parent widget gets it
        return;
    }
    if (delegate && !delegate->tableViewShouldHandleKeyDown(*this, event->key())) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void KSTPlaylistTableView::focusInEvent(QFocusEvent *event)
{
    // Without a current row Qt makes the first one current, which may be a history row resting out of sight.
    const bool hadCurrentRow = currentIndex().isValid();
    QTableView::focusInEvent(event);
    KSTPlaylistTableViewDelegate *delegate = m_delegate.get();
    const bool byKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (!byKeyboard || !delegate || (hadCurrentRow && rowIsOnScreen(currentIndex().row())))
        return;
    const int row = delegate->tableViewRowForKeyboardFocus(*this);
    if (row < 0 || row >= model()->rowCount()) {
        selectionModel()->clearCurrentIndex();
        return;
    }
    // Selected, so the row shows and Return plays it; in view even when it was current already (out of sight),
    // which moves nothing by itself.
    selectionModel()->setCurrentIndex(model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollRowToVisible(row, false, {});
}

void KSTPlaylistTableView::mousePressEvent(QMouseEvent *event)
{
    m_clickedRow = rowAt(event->position().toPoint().y());
    if (event->button() == Qt::RightButton) {
        // The context menu acts on the clicked row without selecting it.
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void KSTPlaylistTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_clickedRow = rowAt(event->position().toPoint().y());
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    emit rowDoubleClicked();
    event->accept();
}

void KSTPlaylistTableView::setContextMenu(QMenu *menu)
{
    if (m_contextMenu)
        disconnect(m_contextMenu, nullptr, this, nullptr);
    m_contextMenu = menu;
    if (menu)
        connect(menu, &QMenu::aboutToHide, this, [this] {
            m_contextMenuRow = -1;
            viewport()->update();
        });
}

void KSTPlaylistTableView::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = rowAt(event->pos().y());
    if (row < 0 || !m_contextMenu) {
        event->ignore();
        return;
    }
    m_clickedRow = row;
    m_contextMenuRow = row;
    viewport()->update();
    m_contextMenu->popup(event->globalPos());
    event->accept();
}

void KSTPlaylistTableView::scrollRowToVisible(int row, bool animated, std::function<void()> completion)
{
    finishScroll(); // a replaced scroll still completes
    if (row < 0 || !model() || row >= model()->rowCount()) {
        if (completion)
            completion();
        return;
    }
    if (!animated) {
        scrollTo(model()->index(row, 0));
        if (completion)
            completion();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    // Seen from where a running snap comes to rest: a row visible there needs no scroll (and the snap goes on).
    const int top = m_clipView->restingScrollPosition();
    const int visibleHeight = viewport()->height();
    const int rowTop = rowViewportPosition(row) + bar->value();
    const int height = rowHeight();
    if (rowTop >= top && rowTop + height <= top + visibleHeight) {
        if (completion)
            completion();
        return;
    }
    const int target = rowTop < top ? rowTop : rowTop - (visibleHeight - height);
    m_clipView->stopSnapping();
    m_scrollCompletion = std::move(completion);
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setDuration(
        KSTPlaylistTableViewScrolling::durationMilliseconds(std::abs(target - bar->value()), height));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QPropertyAnimation::finished, this, [this, animation] {
        if (m_scrollAnimation == animation)
            finishScroll();
    });
    m_scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KSTPlaylistTableView::finishScroll()
{
    if (m_scrollAnimation) {
        QPropertyAnimation *animation = m_scrollAnimation;
        m_scrollAnimation = nullptr;
        animation->stop();
    }
    // Taken first: the completion may start the next scroll.
    const std::function<void()> completion = std::exchange(m_scrollCompletion, nullptr);
    if (completion)
        completion();
}

bool KSTPlaylistTableView::rowIsOnScreen(int row) const
{
    const int position = rowViewportPosition(row);
    return row >= 0 && position + rowHeight() > 0 && position < viewport()->height();
}

void KSTPlaylistTableView::flashRow(int row)
{
    if (!model() || row >= model()->rowCount() || !rowIsOnScreen(row))
        return;
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setEndValue(0.0);
    animation->setDuration(500);
    const auto repaint = [this, row] {
        if (model() && row < model()->rowCount())
            viewport()->update(visualRect(model()->index(row, 0)));
    };
    connect(animation, &QVariantAnimation::valueChanged, this, [this, row, repaint](const QVariant &value) {
        m_flashValues.insert(row, value.toDouble());
        repaint();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, row, repaint] {
        m_flashValues.remove(row);
        repaint();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KSTPlaylistTableView::startDrag(Qt::DropActions)
{
    KSTPlaylistTableViewDelegate *delegate = m_delegate.get();
    QMimeData *data = delegate ? delegate->tableViewMimeDataForRows(*this, selectedRowNumbers()) : nullptr;
    if (!data)
        return;
    // Our own drag: Qt's removes the source rows after a Move, while the drawer moves rows itself.
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    m_ownDragData = data;
    const Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction;
    if (m_dragRunner)
        m_dragRunner(*drag, actions, Qt::CopyAction);
    else
        drag->exec(actions, Qt::CopyAction);
    m_ownDragData = nullptr;
    if (drag)
        drag->deleteLater();
    if ((delegate = m_delegate.get()))
        delegate->tableViewDragEnded(*this);
}

int KSTPlaylistTableView::proposedDropRow(const QPoint &point) const
{
    const int rows = model() ? model()->rowCount() : 0;
    const int row = rowAt(point.y());
    if (row < 0)
        return rows;
    return point.y() >= rowViewportPosition(row) + rowHeight() / 2 ? row + 1 : row;
}

bool KSTPlaylistTableView::isDragging(const QMimeData &data) const
{
    return m_ownDragData && &data == m_ownDragData.data();
}

bool KSTPlaylistTableView::isOwnDrag(const QDropEvent &event) const
{
    return event.mimeData() && isDragging(*event.mimeData());
}

std::optional<KSTPlaylistDropTarget> KSTPlaylistTableView::validateDrop(const QDropEvent &event) const
{
    KSTPlaylistTableViewDelegate *delegate = m_delegate.get();
    if (!delegate || !event.mimeData())
        return std::nullopt;
    return delegate->tableViewValidateDrop(*const_cast<KSTPlaylistTableView *>(this), *event.mimeData(),
                                           proposedDropRow(event.position().toPoint()), isOwnDrag(event));
}

void KSTPlaylistTableView::setDropIndicator(std::optional<KSTPlaylistDropTarget> target)
{
    if (target == m_dropIndicator)
        return;
    m_dropIndicator = target;
    viewport()->update();
}

void KSTPlaylistTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepted whatever it holds, and decided at every move: an ignored enter would reach the window's root view,
    // which opens the files instead of inserting them at a row.
    const QMimeData *data = event->mimeData();
    if (data && (data->hasUrls() || data->hasFormat(QString::fromLatin1(KSTPlaylistIndexes::MimeType)))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void KSTPlaylistTableView::dragMoveEvent(QDragMoveEvent *event)
{
    const std::optional<KSTPlaylistDropTarget> target = validateDrop(*event);
    setDropIndicator(target);
    if (!target) {
        event->ignore();
        return;
    }
    // A move of our own rows shows the copy cursor: Move is never offered.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KSTPlaylistTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropIndicator(std::nullopt);
    event->accept();
}

void KSTPlaylistTableView::dropEvent(QDropEvent *event)
{
    setDropIndicator(std::nullopt);
    const std::optional<KSTPlaylistDropTarget> target = validateDrop(*event);
    KSTPlaylistTableViewDelegate *delegate = m_delegate.get();
    if (!target || !delegate || !delegate->tableViewAcceptDrop(*this, *event->mimeData(), *target, isOwnDrag(*event))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KSTPlaylistTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!model())
        return;
    QPainter painter(viewport());
    if (m_contextMenuRow >= 0 && m_contextMenuRow < model()->rowCount()) {
        // The row the open context menu acts on, whether or not it is selected.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(markColor(), 2));
        painter.drawRoundedRect(QRectF(visualRect(model()->index(m_contextMenuRow, 0))).adjusted(2, 1, -2, -1), 4, 4);
        painter.restore();
    }
    if (m_dropIndicator)
        paintDropIndicator(painter);
}

QColor KSTPlaylistTableView::markColor() const
{
    return palette().color(QPalette::Active, QPalette::Highlight).lighter(150);
}

void KSTPlaylistTableView::paintDropIndicator(QPainter &painter) const
{
    // The focus ring lies over the table's edges, this far in: the marks stay inside it, edged in the background
    // colour so that they stand out from the ring and from selected rows alike.
    constexpr int RingClearance = 3;
    constexpr int Width = 2;
    constexpr int Edge = 1;
    const QRect area = viewport()->rect().adjusted(RingClearance, RingClearance, -RingClearance, -RingClearance);
    const QColor edge = palette().color(QPalette::Base);
    const int rows = model()->rowCount();
    const int row = m_dropIndicator->row;
    if (m_dropIndicator->onRow && row < rows) {
        const QRect frame = visualRect(model()->index(row, 0))
                                .intersected(area)
                                .adjusted(Edge + Width / 2, Edge + Width / 2, -Edge - Width / 2, -Edge - Width / 2);
        painter.setPen(QPen(edge, Width + 2 * Edge));
        painter.drawRect(frame);
        painter.setPen(QPen(markColor(), Width));
        painter.drawRect(frame);
        return;
    }
    // The line lies on the boundary above the row, at the very top and below the last row moved in as far as
    // the ring asks.
    const int boundary = row < rows ? rowViewportPosition(row)
        : rows > 0                  ? rowViewportPosition(rows - 1) + rowHeight()
                                    : 0;
    const int top = std::clamp(boundary - Width / 2, area.top() + Edge, area.bottom() + 1 - Edge - Width);
    painter.fillRect(QRect(0, top - Edge, viewport()->width(), Width + 2 * Edge), edge);
    painter.fillRect(QRect(0, top, viewport()->width(), Width), markColor());
}

int KSTPlaylistTableViewScrolling::durationMilliseconds(int distance, int rowHeight)
{
    if (rowHeight <= 0)
        return 250;
    const double seconds = double(distance) / rowHeight * 0.05;
    return int(std::lround(std::clamp(seconds, 0.25, 0.5) * 1000));
}
