#include "ui/KSTPlayerBackgroundView.h"

#include "ui/KSTWindowMoveHandle.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

KSTPlayerBackgroundView::KSTPlayerBackgroundView(QWidget *parent)
    : QWidget(parent)
    , m_windowMoveHandle(new KSTWindowMoveHandle(*this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KSTPlayerBackgroundView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QColor base(0x1A, 0x1A, 0x25);
    const QPointF centre(width() / 2.0, height());
    QRadialGradient glow(centre, qMax(double(height()), width() / 2.0));
    glow.setColorAt(0, QColor(0x3F, 0x46, 0x5A));
    glow.setColorAt(1, base);
    // Past the radius the gradient pads with its end colour, which is the base colour.
    painter.fillRect(event->rect(), glow);
}
