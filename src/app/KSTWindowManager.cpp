/*
 * Tracks every player window controller the factory makes, which one is current, and each window's
 * state file. Windows come from newWindow, from restorePlayerWindows at launch, or through
 * ensurePlayerWindowPresence. Each one passes through makePlayerWindowController, which registers
 * it, wires its New Window shortcut and close signal, and gives it a state file when a state
 * folder is set. Activation reaches playerWindowDidBecomeActive from the focus signal or directly,
 * and every change of current goes through setCurrent. Closing runs through windowWillClose, which
 * keeps or removes the state file depending on whether saveWindowStatesForQuit ran.
 */
#include "app/KSTWindowManager.h"

#include "ui/KSTPlayerWindowController.h"
#include "ui/window/KSTPlayerWindowStateFile.h"
#include "util/KSTDamagedFile.h"
#include "util/KSTError.h"
#include "util/KSTLog.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QUuid>
#include <QWidget>
#include <QWindow>

KSTWindowManager::KSTWindowManager(ControllerFactory factory, QObject *parent)
    : KSTScriptingTarget(parent)
    , m_factory(std::move(factory))
{
    // Focus changes of any top-level window arrive here. focusWindowDidChange acts only on those
    // belonging to a registered player window.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KSTWindowManager::focusWindowDidChange);
}

KSTWindowManager::~KSTWindowManager()
{
    // Open controllers are deleted directly. Closed ones still waiting on deleteLater are deleted
    // here too, while those already deleted read as null through their QPointer, and deleting null
    // does nothing.
    qDeleteAll(m_windowControllers);
    for (const QPointer<KSTPlayerWindowController> &closed : std::as_const(m_closedControllers))
        delete closed.data();
}

KSTPlayerWindowController *KSTWindowManager::currentPlayerWindowController() const
{
    return m_current;
}

KSTMoviePlayer *KSTWindowManager::currentPlayer() const
{
    return m_current ? &m_current->player() : nullptr;
}

KSTPlaylist *KSTWindowManager::currentPlaylist() const
{
    return m_current ? &m_current->playlist() : nullptr;
}

void KSTWindowManager::playPause()
{
    if (m_current)
        m_current->playPauseAction()->trigger();
}

void KSTWindowManager::stop()
{
    if (m_current)
        m_current->stopAction()->trigger();
}

void KSTWindowManager::goBack()
{
    if (m_current)
        m_current->goBack();
}

void KSTWindowManager::goForward()
{
    if (m_current)
        m_current->goForward();
}

void KSTWindowManager::showCurrentWindow()
{
    ensurePlayerWindowPresence();
    raiseCurrentWindow();
}

void KSTWindowManager::requestQuit()
{
    if (m_quitHandler)
        m_quitHandler();
}

void KSTWindowManager::openURLs(const QList<QUrl> &urls)
{
    KST_LOG_INFO(KSTLogContextGeneral, this, "Opening %lld items: %s", qint64(urls.size()),
                 qUtf8Printable(QUrl::toStringList(urls).join(QStringLiteral(", "))));
    ensurePlayerWindowPresence();
    m_current->loadURLs(urls, false);
    raiseCurrentWindow();
}

void KSTWindowManager::ensurePlayerWindowPresence()
{
    if (m_windowControllers.isEmpty())
        newWindow();
}

KSTPlayerWindowController *KSTWindowManager::newWindow()
{
    // Read before playerWindowDidBecomeActive below replaces m_current with the new controller.
    KSTPlayerWindowController *previous = m_current;
    KSTPlayerWindowController *controller = makePlayerWindowController();
    // Not exactly over the window before, which would look as if nothing had opened.
    if (previous && previous->window()->isVisible())
        controller->placeAfter(*previous);
    // The desktop may activate the window late or not at all; the new window is current from now on.
    playerWindowDidBecomeActive(controller);
    controller->showWindow();
    return controller;
}

KSTPlayerWindowController *KSTWindowManager::makePlayerWindowController()
{
    KSTPlayerWindowController *controller = m_factory();
    // Parented to the window, so the action goes with it; each window carries its own New Window
    // shortcut.
    auto *newWindowAction = new QAction(tr("New Window"), controller->window());
    newWindowAction->setShortcut(QKeySequence::New);
    connect(newWindowAction, &QAction::triggered, this, &KSTWindowManager::newWindow);
    controller->window()->addAction(newWindowAction);
    // Without this connection a closed controller would stay in the lists and could stay current.
    connect(controller, &KSTPlayerWindowController::windowWillClose, this, &KSTWindowManager::windowWillClose);
    m_windowControllers << controller;
    if (!m_stateFolder.isEmpty()) {
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + KSTPlayerWindowStateFile::FileSuffix;
        // The state file is a child of the controller and asks it for encoded state only when
        // writing. The hash holds a QPointer, so a file deleted with its controller reads as null.
        auto *stateFile = new KSTPlayerWindowStateFile(
            QDir(m_stateFolder).filePath(name), [controller] { return controller->encodeRestorableState(); },
            KSTPlayerWindowStateFile::DefaultDelay, controller);
        connect(controller, &KSTPlayerWindowController::restorableStateInvalidated, stateFile,
                &KSTPlayerWindowStateFile::scheduleWrite);
        m_stateFiles.insert(controller, stateFile);
    }
    return controller;
}

void KSTWindowManager::raiseCurrentWindow()
{
    if (m_current)
        m_current->showWindow();
}

void KSTWindowManager::playerWindowDidBecomeActive(KSTPlayerWindowController *controller)
{
    // Null, or a controller that was closed or never registered, is ignored, so a late activation
    // cannot make a closed window current.
    if (!controller || !m_windowControllers.contains(controller))
        return;
    // Removing before appending keeps each controller in the list once, with the last element the
    // most recently activated.
    m_activationOrder.removeAll(controller);
    m_activationOrder << controller;
    setCurrent(controller);
}

void KSTWindowManager::focusWindowDidChange(QWindow *window)
{
    if (!window)
        return;
    for (KSTPlayerWindowController *controller : std::as_const(m_windowControllers)) {
        if (controller->window()->windowHandle() == window) {
            playerWindowDidBecomeActive(controller);
            return;
        }
    }
}

qsizetype KSTWindowManager::restorePlayerWindows()
{
    if (m_stateFolder.isEmpty())
        return 0;
    // QDir::Time sorts newest first, and Reversed makes the loop go oldest first. Since each
    // window becomes current as it is made, the most recently written file ends up current.
    const QFileInfoList files = QDir(m_stateFolder)
                                    .entryInfoList({QLatin1Char('*') + KSTPlayerWindowStateFile::FileSuffix},
                                                   QDir::Files, QDir::Time | QDir::Reversed);
    qsizetype made = 0;
    for (const QFileInfo &info : files) {
        // A file that cannot be read now (its mode, an I/O error) may be readable later: it stays, untouched,
        // and gets no window.
        QFile file(info.filePath());
        QByteArray bytes;
        const bool opened = file.open(QIODevice::ReadOnly);
        // An oversized file is opened but not read. It still gets a window, and it falls to the
        // not-restored branch with the preset too-large error.
        const bool tooLarge = opened && file.size() > MaximumStateFileSize;
        if (opened && !tooLarge)
            bytes = file.readAll();
        // Checked after readAll, so a read error partway through also leaves the file untouched.
        if (!opened || file.error() != QFileDevice::NoError) {
            KST_LOG_WARN(KSTLogContextGeneral, this, "Left the window state %s as it is: it could not be read: %s",
                         qUtf8Printable(info.filePath()), qUtf8Printable(file.errorString()));
            continue;
        }
        file.close();
        KSTPlayerWindowController *controller = makePlayerWindowController();
        // Counted whether or not the state decodes, so the result includes windows that open
        // empty.
        ++made;
        // Preset for the too-large case; restoreState receives it and may set its own reason when
        // decoding fails.
        KSTError error(KSTFileErrorDomain, KSTFileReadCorruptFileError, tr("The window state is too large."));
        const bool restored = !tooLarge && controller->restoreState(bytes, &error);
        // On success the state is written at once to the window's new file, which exists because
        // the state folder is non-empty here. The old file is removed only when that write
        // succeeds, so a failed write leaves the state in its original file.
        if (!restored) {
            // Not ours to delete: it goes aside, the window starts empty and keeps its state in a new file.
            QString moveError;
            const QString aside = KSTDamagedFile::moveAside(info.filePath(), &moveError);
            if (aside.isEmpty())
                KST_LOG_WARN(KSTLogContextGeneral, this,
                             "The window state %s could not be decoded (%s) nor moved aside (%s); it is left as it is",
                             qUtf8Printable(info.filePath()), qUtf8Printable(error.localizedDescription()),
                             qUtf8Printable(moveError));
            else
                KST_LOG_WARN(KSTLogContextGeneral, this,
                             "Moved the window state %s aside to %s: it could not be decoded: %s",
                             qUtf8Printable(info.filePath()), qUtf8Printable(aside),
                             qUtf8Printable(error.localizedDescription()));
        } else if (stateFile(controller)->writeNow()) {
            // The window keeps its state in a file of its own from now on; the old one goes once that is written.
            QFile::remove(info.filePath());
        }
        playerWindowDidBecomeActive(controller);
        controller->showWindow();
    }
    return made;
}

void KSTWindowManager::saveWindowStatesForQuit()
{
    // Set before writing, so every window that closes while quitting flushes its file instead of
    // removing it.
    m_keepStateFiles = true;
    for (const QPointer<KSTPlayerWindowStateFile> &stateFile : std::as_const(m_stateFiles)) {
        if (stateFile)
            stateFile->writeNow();
    }
}

KSTPlayerWindowStateFile *KSTWindowManager::stateFile(KSTPlayerWindowController *controller) const
{
    return m_stateFiles.value(controller);
}

void KSTWindowManager::windowWillClose(KSTPlayerWindowController *controller)
{
    // Closed by the user, a window is gone for good; closed by quitting, it comes back at the next launch.
    if (const QPointer<KSTPlayerWindowStateFile> stateFile = m_stateFiles.take(controller)) {
        if (m_keepStateFiles)
            stateFile->flush();
        else
            stateFile->remove();
    }
    m_windowControllers.removeAll(controller);
    m_activationOrder.removeAll(controller);
    // Deleting it inside its own close handling would pull the window out from under Qt.
    controller->deleteLater();
    // Entries whose controllers deleteLater has already destroyed have turned null and are
    // dropped, so the list does not grow across many closes.
    m_closedControllers.removeAll(nullptr);
    m_closedControllers << controller;
    // Windows A, B and C activated in that order: closing current C makes B current, and closing
    // the last one leaves current null.
    if (m_current == controller) {
        KSTPlayerWindowController *next = nullptr;
        if (!m_activationOrder.isEmpty())
            next = m_activationOrder.last();
        else if (!m_windowControllers.isEmpty())
            next = m_windowControllers.last();
        setCurrent(next);
    }
    // Emitted after current is updated, so handlers already see the new current.
    if (m_windowControllers.isEmpty())
        emit lastWindowClosed();
}

void KSTWindowManager::setCurrent(KSTPlayerWindowController *controller)
{
    // Unchanged assignments emit nothing, so currentPlayerChanged fires once per actual change.
    if (m_current == controller)
        return;
    m_current = controller;
    emit currentPlayerChanged();
}
