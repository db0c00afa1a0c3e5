#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QVariantAnimation;
class QWidget;

// The drawer's height inside its window: opening animates it to the height it had when last open (else to the
// initial height for the playlist), closing animates it to 0, and the window grows or shrinks by the same
// amount. Added rows grow an open drawer up to 10.5 rows until the user resizes the window. A window that grows
// stays within its screen's available area: it moves up as far as its bottom would pass the area's, and where
// it would then pass the area's top the drawer grows less. A window resize not made here counts as the user's; 300 ms after the
// last one the user's resize has ended: a drawer left below 20 px counts as closed and forgets its height, while
// a closed drawer keeps the height it opens to (resizing the window without it changes nothing of it).
//
// The drawer's view takes the stretch of the window's vertical layout; while an animation runs the view has a
// fixed height, released when it ends. Threads: main thread only. Owned by the drawer; the view is watched
// weakly, the window the view is in is watched through an event filter installed by placeInWindow().
class KSTPlaylistDrawerSizing final : public QObject
{
    Q_OBJECT

public:
    // `rowHeight`, `playlistCount` and `frameHeight` (what the table's frame adds to its rows) are read when
    // needed.
    KSTPlaylistDrawerSizing(QWidget &view, std::function<int()> rowHeight, std::function<qsizetype()> playlistCount,
                            std::function<int()> frameHeight, QObject *parent = nullptr);

    // Watches the window the view is in now (call after placing the view in it).
    void placeInWindow();
    void setAnimationDuration(int milliseconds) { m_duration = milliseconds; }

    bool isVisible() const { return m_visible; }
    // Opens or closes; with the current value only `completion` runs (at once).
    void setVisible(bool visible, std::function<void()> completion);
    // rowHeight × P clamped to 3.5 … 10.5 rows, and the table's frame.
    int initialHeight() const;
    // The height of the open drawer, or the one a closed drawer opens to; 0 when that is the initial height.
    int openHeight() const;
    // Shows or hides the drawer at once around `placeWindow` (which gives the window its restored geometry): an
    // open drawer takes the height the window leaves it, and less than 20 px counts as closed; a closed one
    // opens to `openHeight` (the initial height for 0 or less than 20 px).
    void restoreVisible(bool visible, int openHeight, const std::function<void()> &placeWindow);
    // `added` rows were added to a table that had rows; `completion` runs once the drawer has its new height.
    void updateSizeForNumberOfRowsAdded(int added, std::function<void()> completion);
    // The user's resize of the window ended (the 300-ms timer calls it).
    void windowDidEndLiveResize();

signals:
    void visibleChanged(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Sets the view's height, animated; a window that grows moves up as far as it would pass its screen's bottom.
    void setViewHeight(int height, std::function<void()> completion);
    // `height`, or less where the window, grown by the difference and moved up, would still not fit its screen.
    int heightOnScreen(int height) const;
    void setVisibleFlag(bool visible);
    // Lets the window's layout apply the view's visibility to the window's size limits now.
    void activateWindowLayout();
    // The height of `rows` rows in the table, with its frame.
    int heightOfRows(double rows) const;

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_window;
    std::function<int()> m_rowHeight;
    std::function<qsizetype()> m_playlistCount;
    std::function<int()> m_frameHeight;
    // The running height animation (it deletes itself once stopped) and its completion.
    QVariantAnimation *m_animation = nullptr;
    std::function<void()> m_animationCompletion;
    QTimer m_liveResizeEnd;
    int m_duration = 250;
    int m_previousHeight = 0;
    bool m_visible = false;
    bool m_userResizedWindow = false;
    // The window is being resized by this object.
    bool m_resizingWindow = false;
};
