#pragma once

#include "app/KSTScriptingTarget.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>

class KSTPlayerWindowController;
class KSTPlayerWindowStateFile;
class QWindow;

// The open player windows, in the order they were made, and the current one: the player window activated last.
// Everything without a window of its own (files from outside, the Dock menu, the desktop's media controls, the
// player-state signal) acts on the current window. Current changes only when a player window is activated, made
// by newWindow(), or closed (then at once the most recently activated remaining one, none after the last); a
// window that is not a player window becoming active leaves it as it is. Each change is announced once.
//
// Threads: main thread only. Owns the controllers (each deleted on the turn after its window closed); owned by
// the application delegate.
class KSTWindowManager final : public KSTScriptingTarget
{
    Q_OBJECT

public:
    // The shell's restoration switch: while this setting is on, no window is restored at launch.
    // State files larger than this are not read.
    static constexpr qint64 MaximumStateFileSize = 64 * 1024 * 1024;

    // Makes a player window controller, its window not shown.
    using ControllerFactory = std::function<KSTPlayerWindowController *()>;

    // Follows the desktop's window activation from now on.
    explicit KSTWindowManager(ControllerFactory factory, QObject *parent = nullptr);
    ~KSTWindowManager() override;

    const QList<KSTPlayerWindowController *> &windowControllers() const { return m_windowControllers; }
    KSTPlayerWindowController *currentPlayerWindowController() const;
    KSTMoviePlayer *currentPlayer() const override;
    KSTPlaylist *currentPlaylist() const override;

    // The current window's transport actions; nothing without a current window.
    void playPause() override;
    void stop() override;
    void goBack() override;
    void goForward() override;
    void showCurrentWindow() override;
    // Runs the handler the application gave (its one quit route).
    void requestQuit() override;
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }

    // Opens the items in the current window (made first when there is none) and brings it to the front.
    void openURLs(const QList<QUrl> &urls) override;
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

    // Where every window made from now on keeps its saved state, as `<uuid>.cbor`; empty (the default) keeps none.
    // Written about a second after each change and at quit, removed when the user closes the window.
    void setStateFolder(const QString &folder) { m_stateFolder = folder; }
    const QString &stateFolder() const { return m_stateFolder; }
    // Makes and shows a window for each state file of the state folder (least recently written first), the last
    // one current. A file that cannot be read is left where it is and gets no window; one that cannot be decoded
    // is moved aside (KSTDamagedFile) and its window opens empty; either is logged. Answers the number of windows
    // made.
    qsizetype restorePlayerWindows();
    // Quitting: writes every window's state now; the windows closing from now on keep their files.
    void saveWindowStatesForQuit();
    // The window's state file, or null without a state folder.
    KSTPlayerWindowStateFile *stateFile(KSTPlayerWindowController *controller) const;

signals:
    // The last player window has closed.
    void lastWindowClosed();

private:
    void focusWindowDidChange(QWindow *window);
    void windowWillClose(KSTPlayerWindowController *controller);
    void setCurrent(KSTPlayerWindowController *controller);

    ControllerFactory m_factory;
    std::function<void()> m_quitHandler;
    QList<KSTPlayerWindowController *> m_windowControllers;
    QPointer<KSTPlayerWindowController> m_current;
    // Open controllers, least recently activated first.
    QList<KSTPlayerWindowController *> m_activationOrder;
    // Closed controllers until their deletion on the next turn, which may never come when the event loop ends.
    QList<QPointer<KSTPlayerWindowController>> m_closedControllers;
    QString m_stateFolder;
    // Each open window's state file (a child of its controller).
    QHash<KSTPlayerWindowController *, QPointer<KSTPlayerWindowStateFile>> m_stateFiles;
    bool m_keepStateFiles = false;
};
