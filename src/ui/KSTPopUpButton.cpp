#include "ui/KSTPopUpButton.h"

#include "ui/KSTButtonKeyboardActivation.h"
#include "ui/KSTUIAnimation.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr int TitlePixelSize = 13;
// What the arrow takes beside the title: its gap and width.
constexpr int ArrowRoom = 14;

} // namespace

KSTPopUpButton::KSTPopUpButton(QWidget *parent)
    : QAbstractButton(parent)
{
    // Reached by Tab, not taken by a click: a click opens the menu and leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    KSTButtonKeyboardActivation::install(this);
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
    // Measured unrounded and rounded up: a width rounded down would elide the very title it was measured for.
    const QFontMetricsF metrics(titleFont());
    return {qCeil(metrics.horizontalAdvance(text())) + ArrowRoom, qCeil(metrics.height())};
}

QString KSTPopUpButton::shownTitle() const
{
    return QFontMetricsF(titleFont()).elidedText(text(), Qt::ElideRight, qMax(0, width() - ArrowRoom));
}

QRectF KSTPopUpButton::arrowRect() const
{
    const double x0 = QFontMetricsF(titleFont()).horizontalAdvance(shownTitle()) + 6;
    return {x0, double(qRound((height() - 6) * 0.5)), 8, 6};
}

void KSTPopUpButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(titleFont());
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(titleFont());
    const QString title = shownTitle();
    painter.drawText(QRectF(0, qRound((height() - metrics.height()) * 0.5), qCeil(metrics.horizontalAdvance(title)),
                            metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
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
