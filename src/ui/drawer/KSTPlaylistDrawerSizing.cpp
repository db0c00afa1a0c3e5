#include "ui/drawer/KSTPlaylistDrawerSizing.h"

#include "ui/common/KSTScreenFit.h"

#include <QEvent>
#include <QLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int ClosedBelow = 20;

} // namespace

KSTPlaylistDrawerSizing::KSTPlaylistDrawerSizing(QWidget &view, std::function<int()> rowHeight,
                                                 std::function<qsizetype()> playlistCount,
                                                 std::function<int()> frameHeight, QObject *parent)
    : QObject(parent)
    , m_view(&view)
    , m_rowHeight(std::move(rowHeight))
    , m_playlistCount(std::move(playlistCount))
    , m_frameHeight(std::move(frameHeight))
{
    m_liveResizeEnd.setSingleShot(true);
    m_liveResizeEnd.setInterval(300);
    connect(&m_liveResizeEnd, &QTimer::timeout, this, &KSTPlaylistDrawerSizing::windowDidEndLiveResize);
    view.installEventFilter(this);
}

void KSTPlaylistDrawerSizing::placeInWindow()
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = m_view ? m_view->window() : nullptr;
    if (m_window && m_window != m_view)
        m_window->installEventFilter(this);
}

int KSTPlaylistDrawerSizing::heightOfRows(double rows) const
{
    return int(std::lround(m_rowHeight() * rows)) + m_frameHeight();
}

int KSTPlaylistDrawerSizing::initialHeight() const
{
    return heightOfRows(std::clamp(double(m_playlistCount()), 3.5, 10.5));
}

int KSTPlaylistDrawerSizing::openHeight() const
{
    return m_visible && m_view && !m_view->isHidden() && !m_animation ? m_view->height() : m_previousHeight;
}

void KSTPlaylistDrawerSizing::restoreVisible(bool visible, int openHeight, const std::function<void()> &placeWindow)
{
    if (!m_view || m_animation) {
        placeWindow();
        return;
    }
    // The window's height is bounded by what its panes take: with the drawer shown it may be as high as saved.
    m_view->setMinimumHeight(0);
    m_view->setMaximumHeight(QWIDGETSIZE_MAX);
    m_view->show();
    activateWindowLayout();
    placeWindow();
    const QWidget *window = m_view->window();
    const int room = window != m_view && window->layout() ? window->height() - window->layout()->minimumSize().height()
                                                          : m_view->height();
    visible = visible && room >= ClosedBelow;
    // An open drawer's height comes from the window's (its resize records it).
    m_previousHeight = !visible && openHeight >= ClosedBelow ? openHeight : 0;
    m_view->setVisible(visible);
    activateWindowLayout();
    setVisibleFlag(visible);
}

void KSTPlaylistDrawerSizing::activateWindowLayout()
{
    if (QLayout *layout = m_view ? m_view->window()->layout() : nullptr)
        layout->activate();
}

void KSTPlaylistDrawerSizing::setVisibleFlag(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    emit visibleChanged(visible);
}

void KSTPlaylistDrawerSizing::setVisible(bool visible, std::function<void()> completion)
{
    if (visible == m_visible || !m_view) {
        if (completion)
            completion();
        return;
    }
    setVisibleFlag(visible);
    if (visible) {
        if (m_view->isHidden()) {
            m_view->setFixedHeight(0);
            m_view->show();
        }
        const int target = heightOnScreen(m_previousHeight > 0 ? m_previousHeight : initialHeight());
        setViewHeight(target, [this, target, completion = std::move(completion)] {
            m_previousHeight = target;
            if (completion)
                completion();
        });
        return;
    }
    // Closing keeps the height it had for the next opening, also right after the user's resize.
    if (!m_animation && !m_view->isHidden() && m_view->height() >= ClosedBelow)
        m_previousHeight = m_view->height();
    setViewHeight(0, [this, completion = std::move(completion)] {
        if (m_view && !m_visible)
            m_view->hide();
        if (completion)
            completion();
    });
}

void KSTPlaylistDrawerSizing::updateSizeForNumberOfRowsAdded(int added, std::function<void()> completion)
{
    const qsizetype movies = m_playlistCount();
    if (!m_view || !m_visible || m_userResizedWindow || added <= 0
        || m_view->height() >= heightOfRows(double(movies))) {
        if (completion)
            completion();
        return;
    }
    setViewHeight(heightOnScreen(heightOfRows(std::min(double(movies), 10.5))), std::move(completion));
}

int KSTPlaylistDrawerSizing::heightOnScreen(int height) const
{
    const QWidget *window = m_view->window();
    const QRect available = KSTScreenFit::availableGeometry(*window);
    if (window == m_view || available.isEmpty() || height <= m_view->height())
        return height;
    const int room = std::max(0, available.height() - window->frameGeometry().height());
    return std::min(height, m_view->height() + room);
}

void KSTPlaylistDrawerSizing::setViewHeight(int height, std::function<void()> completion)
{
    // A replaced animation still completes; the new one starts where it left the view.
    if (m_animation) {
        QVariantAnimation *old = std::exchange(m_animation, nullptr);
        old->stop();
        if (const std::function<void()> previous = std::exchange(m_animationCompletion, nullptr))
            previous();
    }
    m_animationCompletion = std::move(completion);
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_view->height());
    animation->setEndValue(height);
    animation->setDuration(m_duration);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Sizes are read back late (the layout and the platform window follow later): every step is set from the
    // sizes at the start.
    const int viewStart = m_view->height();
    QWidget *window = m_view->window();
    const int windowStart = window->height();
    const QRect frameStart = window->frameGeometry();
    const QRect available = height > viewStart ? KSTScreenFit::availableGeometry(*window) : QRect();
    const auto apply = [this, viewStart, windowStart, frameStart, available](int value) {
        if (!m_view)
            return;
        m_view->setFixedHeight(value);
        QWidget *window = m_view->window();
        if (window != m_view) {
            activateWindowLayout();
            m_resizingWindow = true;
            window->resize(window->width(), windowStart + value - viewStart);
            if (!available.isEmpty()) {
                const QPoint top =
                    KSTScreenFit::fitted(frameStart.adjusted(0, 0, 0, value - viewStart), available).topLeft();
                if (top != window->pos())
                    window->move(top);
            }
            m_resizingWindow = false;
        }
    };
    connect(animation, &QVariantAnimation::valueChanged, this,
            [apply](const QVariant &value) { apply(value.toInt()); });
    connect(animation, &QVariantAnimation::finished, this, [this, animation, apply, height] {
        if (m_animation != animation)
            return;
        apply(height); // a zero-length animation reports its start value only
        m_animation = nullptr;
        if (m_view) {
            // The drawer follows the window's size again.
            m_view->setMinimumHeight(0);
            m_view->setMaximumHeight(QWIDGETSIZE_MAX);
        }
        if (const std::function<void()> completion = std::exchange(m_animationCompletion, nullptr))
            completion();
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KSTPlaylistDrawerSizing::windowDidEndLiveResize()
{
    if (m_animation || !m_view)
        return;
    m_userResizedWindow = true;
    if (m_view->isHidden())
        return;
    if (m_view->height() < ClosedBelow) {
        m_previousHeight = 0;
        setVisibleFlag(false);
    } else {
        m_previousHeight = m_view->height();
    }
}

bool KSTPlaylistDrawerSizing::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_window && !m_resizingWindow && !m_animation)
            m_liveResizeEnd.start();
        else if (watched == m_view && !m_animation && !m_liveResizeEnd.isActive() && !m_view->isHidden()
                 && m_view->height() > ClosedBelow) {
            setVisibleFlag(true);
            m_previousHeight = m_view->height();
        }
    }
    return QObject::eventFilter(watched, event);
}
