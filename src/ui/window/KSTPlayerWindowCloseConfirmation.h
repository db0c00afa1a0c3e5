#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class KSTMoviePlayer;
class KSTUserDefaults;
class KSTWindowSheetQueue;
class QMessageBox;
class QWidget;

// Asks before a player window that is playing closes: "Close" closes it (closing stops the player), "Cancel"
// keeps it; the suppression box, checked with either, turns the question off for good.
//
// Threads: main thread only. Made and owned by the window controller; the window, player, settings and sheet
// queue outlive it.
class KSTPlayerWindowCloseConfirmation final : public QObject
{
    Q_OBJECT

public:
    // Skips the question; set by the alert's suppression box.

    KSTPlayerWindowCloseConfirmation(QWidget &window, KSTMoviePlayer &player, KSTUserDefaults &defaults,
                                     KSTWindowSheetQueue &sheets, QObject *parent = nullptr);

    // Whether the window may close now. When it may not, the question is up (once, however often it is asked)
    // and "Close" closes the window again.
    bool windowShouldClose();
    // The next close goes through without asking (quitting closes every window).
    void allowClosing() { m_closeConfirmed = true; }

    // The question while it is up.
    QMessageBox *alert() const;

private:
    QWidget &m_window;
    KSTMoviePlayer &m_player;
    KSTUserDefaults &m_defaults;
    KSTWindowSheetQueue &m_sheets;
    QPointer<QMessageBox> m_alert;
    bool m_closeConfirmed = false;
};
