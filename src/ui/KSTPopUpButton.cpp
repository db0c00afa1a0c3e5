#include "ui/KSTPopUpButton.h"

#include "ui/KSTUIAnimation.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int TitlePixelSize = 13;

} // namespace

KSTPopUpButton::KSTPopUpButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

void KSTPopUpButton::setActive(bool active, bool animated)
{
    m_active = active;
    KSTUIAnimation::animate(this, "arrowOpacity", active ? 1.0 : 0.0, 100, animated);
}

void KSTPopUpButton::setArrowOpacity(double opacity)
{
    m_arrowOpacity = opacity;
    update();
}

QFont KSTPopUpButton::titleFont() const
{
    QFont font = this->font();
    font.setPixelSize(TitlePixelSize);
    return font;
}

QSize KSTPopUpButton::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    // Room for the arrow beside the title.
    return {metrics.horizontalAdvance(text()) + 14, metrics.height()};
}

QRectF KSTPopUpButton::arrowRect() const
{
    const double x0 = QFontMetrics(titleFont()).horizontalAdvance(text()) + 6;
    return {x0, double(qRound((height() - 6) * 0.5)), 8, 6};
}

void KSTPopUpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(titleFont());
    painter.setPen(Qt::white);
    const QFontMetrics metrics(titleFont());
    painter.drawText(
        QRectF(0, qRound((height() - metrics.height()) * 0.5), metrics.horizontalAdvance(text()), metrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, text());
    if (!isEnabled() || m_arrowOpacity <= 0)
        return;
    const QRectF arrow = arrowRect();
    QPainterPath path;
    path.moveTo(arrow.topLeft());
    path.lineTo(arrow.topRight());
    path.lineTo(arrow.center().x(), arrow.bottom());
    path.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor white(Qt::white);
    white.setAlphaF(m_arrowOpacity);
    painter.fillPath(path, white);
}
