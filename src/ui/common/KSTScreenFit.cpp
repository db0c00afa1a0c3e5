#include "ui/common/KSTScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// About the height of a title bar.
constexpr int CascadeOffset = 28;

} // namespace

QRect KSTScreenFit::fitted(const QRect &frame, const QRect &available)
{
    QRect fit(frame.topLeft(), frame.size().boundedTo(available.size()));
    fit.moveBottom(std::min(fit.bottom(), available.bottom()));
    fit.moveTop(std::max(fit.top(), available.top()));
    fit.moveRight(std::min(fit.right(), available.right()));
    fit.moveLeft(std::max(fit.left(), available.left()));
    return fit;
}

QRect KSTScreenFit::availableGeometry(const QWidget &window)
{
    const QScreen *screen = QGuiApplication::screenAt(window.frameGeometry().center());
    if (!screen)
        screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

void KSTScreenFit::fitWindow(QWidget &window)
{
    const QRect available = availableGeometry(window);
    const QRect frame = window.frameGeometry();
    if (available.isEmpty() || available.contains(frame))
        return;
    const QRect fit = fitted(frame, available);
    // Both place the frame: move() its top left, and the size loses what the frame loses.
    window.move(fit.topLeft());
    window.resize(window.size() - (frame.size() - fit.size()));
}

QPoint KSTScreenFit::cascadedPosition(const QRect &previous, const QSize &frameSize, const QRect &available)
{
    QRect next(previous.topLeft() + QPoint(CascadeOffset, CascadeOffset), frameSize);
    if (!available.contains(next))
        next.moveTopLeft(available.topLeft());
    return fitted(next, available).topLeft();
}
