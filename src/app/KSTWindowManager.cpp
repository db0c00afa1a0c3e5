#include "app/KSTWindowManager.h"

#include "ui/KSTPlayerWindowController.h"
#include "util/KSTLog.h"

#include <QAction>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

KSTWindowManager::KSTWindowManager(ControllerFactory factory, QObject *parent)
    : KSTCurrentPlayerSource(parent)
    , m_factory(std::move(factory))
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KSTWindowManager::focusWindowDidChange);
}

KSTWindowManager::~KSTWindowManager()
{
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
    KSTPlayerWindowController *controller = makePlayerWindowController();
    // The desktop may activate the window late or not at all; the new window is current from now on.
    playerWindowDidBecomeActive(controller);
    controller->showWindow();
    return controller;
}

KSTPlayerWindowController *KSTWindowManager::makePlayerWindowController()
{
    KSTPlayerWindowController *controller = m_factory();
    auto *newWindowAction = new QAction(tr("New Window"), controller->window());
    newWindowAction->setShortcut(QKeySequence::New);
    connect(newWindowAction, &QAction::triggered, this, &KSTWindowManager::newWindow);
    controller->window()->addAction(newWindowAction);
    connect(controller, &KSTPlayerWindowController::windowWillClose, this, &KSTWindowManager::windowWillClose);
    m_windowControllers << controller;
    return controller;
}

void KSTWindowManager::raiseCurrentWindow()
{
    if (m_current)
        m_current->showWindow();
}

void KSTWindowManager::playerWindowDidBecomeActive(KSTPlayerWindowController *controller)
{
    if (!controller || !m_windowControllers.contains(controller))
        return;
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

void KSTWindowManager::windowWillClose(KSTPlayerWindowController *controller)
{
    m_windowControllers.removeAll(controller);
    m_activationOrder.removeAll(controller);
    // Deleting it inside its own close handling would pull the window out from under Qt.
    controller->deleteLater();
    m_closedControllers.removeAll(nullptr);
    m_closedControllers << controller;
    if (m_current == controller) {
        KSTPlayerWindowController *next = nullptr;
        if (!m_activationOrder.isEmpty())
            next = m_activationOrder.last();
        else if (!m_windowControllers.isEmpty())
            next = m_windowControllers.last();
        setCurrent(next);
    }
    if (m_windowControllers.isEmpty())
        emit lastWindowClosed();
}

void KSTWindowManager::setCurrent(KSTPlayerWindowController *controller)
{
    if (m_current == controller)
        return;
    m_current = controller;
    emit currentPlayerChanged();
}
