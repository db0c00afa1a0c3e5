/*
 * Shows one content widget in a frameless popup frame placed beside an anchor rectangle of another
 * widget. setContentWidget and setContentSize give the frame its content and size. showRelativeTo
 * measures the laid-out frame, maps the anchor to screen coordinates, and picks the preferred edge
 * or its opposite by the screen's available area before moving and showing. hideEvent reports each
 * hiding through hidden.
 */
#include "ui/common/KSTPopover.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

KSTPopover::KSTPopover(QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void KSTPopover::setContentWidget(QWidget *content)
{
    // m_content is a QPointer, so a content already deleted elsewhere is null here and is not
    // deleted twice.
    delete m_content;
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void KSTPopover::setContentSize(const QSize &size)
{
    if (m_content)
        m_content->setFixedSize(size);
}

QSize KSTPopover::contentSize() const
{
    return m_content ? m_content->size() : QSize();
}

void KSTPopover::showRelativeTo(const KSTPopoverPresentationProperties &properties)
{
    QWidget *view = properties.positioningView;
    if (!view)
        return;
    emit aboutToShow();
    // The size for the placement: the content has just been given its size, and the style its frame.
    ensurePolished();
    layout()->activate();
    const QSize size = this->size();
    const QRect anchor(view->mapToGlobal(properties.positioningRect.topLeft()), properties.positioningRect.size());
    const QScreen *screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    // With no screen the area is empty, and fits then accepts every placement, so the preferred
    // edge is used.
    const QRect room = screen ? screen->availableGeometry() : QRect();

    // Each placement centres the popover along the anchor's side. For example, with an anchor at
    // (100,500) sized 20×20 and a popover of 200×100, the centre x is 109, so above gives (9,400)
    // and below gives (9,520).
    const auto above = [&] { return QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height()); };
    const auto below = [&] { return QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1); };
    const auto left = [&] { return QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2); };
    const auto right = [&] { return QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2); };
    const auto fits = [&](const QPoint &topLeft) { return room.isEmpty() || room.contains(QRect(topLeft, size)); };
    QPoint position;
    switch (properties.preferredEdge) {
    case KSTPopoverPresentationProperties::Edge::Left:
        // The opposite edge is taken without checking that it fits there.
        position = fits(left()) ? left() : right();
        break;
    case KSTPopoverPresentationProperties::Edge::Bottom:
        position = fits(below()) ? below() : above();
        break;
    case KSTPopoverPresentationProperties::Edge::Right:
        position = fits(right()) ? right() : left();
        break;
    case KSTPopoverPresentationProperties::Edge::Top:
        position = fits(above()) ? above() : below();
        break;
    }
    move(position);
    show();
}

void KSTPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    emit hidden();
}
