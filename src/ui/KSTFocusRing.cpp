#include "ui/KSTFocusRing.h"

#include "ui/KSTDarkStyle.h"

#include <QApplication>
#include <QPainter>

namespace {

// How far the ring lies outside the control (placed outside), and its width.
constexpr int Spread = 3;
constexpr double Width = 2;

} // namespace

KSTFocusRing::KSTFocusRing(QWidget *pane, Placement placement)
    : QWidget(pane)
    , m_placement(placement)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
}

void KSTFocusRing::follow(QWidget *focus)
{
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = focus && focus != parentWidget() && parentWidget()->isAncestorOf(focus) ? focus : nullptr;
    if (m_target)
        m_target->installEventFilter(this);
    place();
}

void KSTFocusRing::place()
{
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    const QRect ring(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
    const int spread = m_placement == Placement::Outside ? Spread : 0;
    setGeometry(ring.adjusted(-spread, -spread, spread, spread));
    raise();
    show();
    update();
}

bool KSTFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide))
        place();
    return QWidget::eventFilter(watched, event);
}

void KSTFocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KSTDarkStyle::focusEdgeColor(), Width));
    painter.setBrush(Qt::NoBrush);
    const double inset = Width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 5, 5);
}
