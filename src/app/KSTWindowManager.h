#pragma once

#include "playback/KSTCurrentPlayerSource.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>

class KSTPlayerWindowController;
class QWindow;

// The open player windows, in the order they were made, and the current one: the player window activated last.
// Everything without a window of its own (files from outside, the Dock menu, the desktop's media controls, the
// player-state signal) acts on the current window. Current changes only when a player window is activated, made
// by newWindow(), or closed (then at once the most recently activated remaining one, none after the last); a
// window that is not a player window becoming active leaves it as it is. Each change is announced once.
//
// Threads: main thread only. Owns the controllers (each deleted on the turn after its window closed); owned by
// the application delegate.
class KSTWindowManager final : public KSTCurrentPlayerSource
{
    Q_OBJECT

public:
    // Makes a player window controller, its window not shown.
    using ControllerFactory = std::function<KSTPlayerWindowController *()>;

    // Follows the desktop's window activation from now on.
    explicit KSTWindowManager(ControllerFactory factory, QObject *parent = nullptr);
    ~KSTWindowManager() override;

    const QList<KSTPlayerWindowController *> &windowControllers() const { return m_windowControllers; }
    KSTPlayerWindowController *currentPlayerWindowController() const;
    KSTMoviePlayer *currentPlayer() const override;

    // Opens the items in the current window (made first when there is none) and brings it to the front.
    void openURLs(const QList<QUrl> &urls);
    // Makes and shows a window when there is none; a minimised or hidden one counts.
    void ensurePlayerWindowPresence();
    // Makes and shows a window, which becomes current at once.
    KSTPlayerWindowController *newWindow();
    // Makes and registers a window without showing it.
    KSTPlayerWindowController *makePlayerWindowController();
    // Shows the current window and brings it to the front.
    void raiseCurrentWindow();
    // A player window became active; null (another window) changes nothing.
    void playerWindowDidBecomeActive(KSTPlayerWindowController *controller);

signals:
    // The last player window has closed.
    void lastWindowClosed();

private:
    void focusWindowDidChange(QWindow *window);
    void windowWillClose(KSTPlayerWindowController *controller);
    void setCurrent(KSTPlayerWindowController *controller);

    ControllerFactory m_factory;
    QList<KSTPlayerWindowController *> m_windowControllers;
    QPointer<KSTPlayerWindowController> m_current;
    // Open controllers, least recently activated first.
    QList<KSTPlayerWindowController *> m_activationOrder;
    // Closed controllers until their deletion on the next turn, which may never come when the event loop ends.
    QList<QPointer<KSTPlayerWindowController>> m_closedControllers;
};
