#pragma once

#include <QObject>

class QWidget;

// Escape and Ctrl+W close the window in front, as they do on the desktops this runs on. A dialog (sheets and
// alerts included) keeps its own meaning of Escape (its Cancel button, an alert's harmless choice) and Ctrl+W does
// the same; a window that is no dialog (Preferences, Report a Problem) asks to close as its title bar's close button
// does, so a window that asks before closing still asks.
//
// The keys count only once they reach the window itself: whatever is open on top (a pop-up's list, a completer) or
// has the focus and wants the key takes it first, so Escape closes the open list and only the next one the window.
// No shortcut is used for this: a shortcut would fire while a list is open, because the list closes as the shortcut
// is looked for.
//
// Threads: main thread only. Each filter belongs to what it watches (the application, the window).
class KSTWindowCloseKeys final : public QObject
{
    Q_OBJECT

public:
    // Every dialog of the application; call once the application object exists.
    static void installOnApplication();
    // `window`, which is no dialog, closes on the two keys.
    static void closeWithKeys(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The window closed on the keys; none for the application's filter, which leaves plain windows alone.
    explicit KSTWindowCloseKeys(QObject *parent, QWidget *window);

    QWidget *const m_window;
};
