/*
 * Computes frame rectangles for top-level windows and moves windows so those frames stay inside
 * their screen's available area. frameMargins reads the window's own margins once it is framed,
 * and otherwise borrows them from another framed window. frameGeometry and setFrameGeometry
 * convert between client and frame rectangles, and fitted does the clamping. fitWindow chains
 * these steps, and for a window not yet framed it attaches a FitWhenFramed child that fits it
 * again on its first exposure.
 */
#include "ui/common/KSTScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// A title bar's height when no frame tells it, and what a new window shows of the title bar before it beyond
// that height: a line of its text.
constexpr int TitleBarHeightGuess = 28;
constexpr int CascadeMargin = 16;

// fitWindow looks for a child with this name, so it does not attach a second helper while one is
// waiting.
const char *const FitWhenFramedName = "KSTScreenFitWhenFramed";

bool isFramed(const QWidget &window)
{
    return window.isVisible() && window.frameGeometry() != window.geometry();
}

// Fits the window once its first exposure shows the desktop has framed it, then lets go.
class FitWhenFramed final : public QObject
{
public:
    // As a child of the window it is deleted with it. The filter sits on the QWindow handle, which
    // receives the expose events.
    explicit FitWhenFramed(QWidget &window)
        : QObject(&window)
        , m_window(&window)
    {
        setObjectName(QLatin1String(FitWhenFramedName));
        window.windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // m_window may already be gone. Returning false lets the exposure reach the window as
        // usual.
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed() && m_window) {
            KSTScreenFit::fitWindow(*m_window);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

QRect KSTScreenFit::fitted(const QRect &frame, const QRect &available)
{
    // For example, a frame at (0,900) sized 800×300 in an area at (0,0) of 1920×1040 has its
    // bottom 1199 pulled to 1039, so its top becomes 740. A frame 1200 tall is first cut to 1040
    // and ends at top 0.
    QRect fit(frame.topLeft(), frame.size().boundedTo(available.size()));
    fit.moveBottom(std::min(fit.bottom(), available.bottom()));
    fit.moveTop(std::max(fit.top(), available.top()));
    fit.moveRight(std::min(fit.right(), available.right()));
    fit.moveLeft(std::max(fit.left(), available.left()));
    return fit;
}

QRect KSTScreenFit::availableGeometry(const QWidget &window)
{
    const QScreen *screen = QGuiApplication::screenAt(frameGeometry(window).center());
    if (!screen)
        screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins KSTScreenFit::frameMargins(const QWidget &window)
{
    const QWidget *framed = isFramed(window) ? &window : nullptr;
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (framed)
            break;
        if (other != &window && other->isWindow() && !(other->windowFlags() & Qt::FramelessWindowHint)
            && (other->windowType() == Qt::Window || other->windowType() == Qt::Dialog) && isFramed(*other))
            framed = other;
    }
    if (!framed)
        return {};
    const QRect frame = framed->frameGeometry();
    const QRect client = framed->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QRect KSTScreenFit::frameGeometry(const QWidget &window, const QSize &size)
{
    if (isFramed(window))
        return QRect(window.frameGeometry().topLeft(), size.grownBy(frameMargins(window)));
    return QRect(window.geometry().topLeft(), size).marginsAdded(frameMargins(window));
}

QRect KSTScreenFit::frameGeometry(const QWidget &window)
{
    return frameGeometry(window, window.size());
}

void KSTScreenFit::setFrameGeometry(QWidget &window, const QRect &frame)
{
    // The client area, placed as it is (not as a frame's corner, which a desktop may read either way).
    window.setGeometry(frame.marginsRemoved(frameMargins(window)));
}

void KSTScreenFit::fitWindow(QWidget &window)
{
    const QRect available = availableGeometry(window);
    const QRect frame = frameGeometry(window);
    // An empty area (no screen found) leaves the window where it is.
    if (!available.isEmpty() && !available.contains(frame))
        setFrameGeometry(window, fitted(frame, available));
    if (window.isVisible() && !isFramed(window) && window.windowHandle()
        && !window.findChild<QObject *>(QLatin1String(FitWhenFramedName), Qt::FindDirectChildrenOnly))
        new FitWhenFramed(window);
}

QPoint KSTScreenFit::cascadedPosition(const QRect &previous, const QSize &frameSize, int titleBarHeight,
                                      const QRect &available)
{
    // With previous at (100,100) and no known title bar height, the offset is 28 + 16 = 44, so the
    // next frame goes to (144,144). If that rectangle leaves the area, it restarts at the area's
    // top left, and fitted shrinks it if needed.
    const int offset = (titleBarHeight > 0 ? titleBarHeight : TitleBarHeightGuess) + CascadeMargin;
    QRect next(previous.topLeft() + QPoint(offset, offset), frameSize);
    if (!available.contains(next))
        next.moveTopLeft(available.topLeft());
    return fitted(next, available).topLeft();
}
