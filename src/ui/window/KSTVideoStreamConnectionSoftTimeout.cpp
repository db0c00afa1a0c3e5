/*
 * Puts up a progress sheet when the player stays in its starting-video-stream state longer than
 * the time-out. Each change of that state either makes one single-shot timer for the wait or
 * deletes the timer and ends any sheet. When the timer fires it builds a
 * KSTProgressDialogController whose Stop and Help buttons call back here, and queues its window
 * with the sheet queue. endSheet takes the sheet out of the queue or ends it, and defers deleting
 * the controller.
 */
#include "ui/window/KSTVideoStreamConnectionSoftTimeout.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTRemoteDevice.h"
#include "ui/common/KSTProgressDialogController.h"
#include "ui/window/KSTWindowSheetQueue.h"

#include <QDesktopServices>
#include <QDialog>
#include <QTimer>

KSTVideoStreamConnectionSoftTimeout::KSTVideoStreamConnectionSoftTimeout(KSTMoviePlayer &player,
                                                                         KSTWindowSheetQueue &sheets,
                                                                         const QUrl &webSiteURL,
                                                                         std::chrono::milliseconds timeout,
                                                                         QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_sheets(sheets)
    , m_webSiteURL(webSiteURL)
    , m_timeout(timeout)
{
    connect(&m_player, &KSTMoviePlayer::startingVideoStreamChanged, this,
            &KSTVideoStreamConnectionSoftTimeout::startingVideoStreamDidChange);
    // Covers a stream that is already starting when this object is made.
    startingVideoStreamDidChange();
}

void KSTVideoStreamConnectionSoftTimeout::startingVideoStreamDidChange()
{
    if (m_player.isStartingVideoStream()) {
        // The timer of this wait already exists, fired or not, so no second timer and no second
        // sheet.
        if (m_timer)
            return;
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this,
                &KSTVideoStreamConnectionSoftTimeout::videoStreamConnectionDidSoftTimeout);
        m_timer->start(m_timeout);
        return;
    }
    // Deleting a timer that has not fired cancels it.
    delete m_timer;
    m_timer = nullptr;
    endSheet();
}

void KSTVideoStreamConnectionSoftTimeout::videoStreamConnectionDidSoftTimeout()
{
    // This wait's sheet is already up or queued.
    if (m_progressDialogController)
        return;
    m_progressDialogController = new KSTProgressDialogController(this);
    m_progressDialogController->setStopButtonTarget(this, [this] { stopSoftTimeoutDialog(); });
    m_progressDialogController->setHelpButtonTarget(this, [this] { showSoftTimeoutHelp(); });
    const std::shared_ptr<KSTRemoteDevice> &device = m_player.remoteDevice();
    m_progressDialogController->setActivityDescription(device
                                                           ? tr("Waiting for connection from “%1”…").arg(device->name())
                                                           : tr("Waiting for connection from the receiver…"));
    // The queue begins a sheet only while it exists, and the controller deletes its sheet with itself.
    KSTProgressDialogController *controller = m_progressDialogController;
    m_sheets.present(controller->window(), [this, controller] { controller->beginSheet(m_sheets.window()); });
}

void KSTVideoStreamConnectionSoftTimeout::stopSoftTimeoutDialog()
{
    endSheet();
    // After endSheet the controller pointer is null, so any further endSheet in this wait returns
    // at once.
    m_player.stop();
}

void KSTVideoStreamConnectionSoftTimeout::showSoftTimeoutHelp()
{
    QDesktopServices::openUrl(helpURL());
}

QUrl KSTVideoStreamConnectionSoftTimeout::helpURL() const
{
    QUrl url = m_webSiteURL;
    url.setScheme(QStringLiteral("https"));
    // Trailing slash dropped before the help path: a base path "/" becomes
    // "/help/soft-connection-timeout" and "/docs" becomes "/docs/help/soft-connection-timeout".
    // The scheme is https whatever the base had.
    url.setPath(url.path().chopped(url.path().endsWith(u'/') ? 1 : 0) + HelpPath);
    return url;
}

void KSTVideoStreamConnectionSoftTimeout::endSheet()
{
    if (!m_progressDialogController)
        return;
    KSTProgressDialogController *controller = m_progressDialogController;
    // Cleared before the calls below, so an endSheet reached again while the sheet closes returns
    // at once.
    m_progressDialogController = nullptr;
    // With a loaded window, the queue drops the sheet if it is still waiting, and the controller
    // ends it if it is up.
    if (controller->isWindowLoaded()) {
        m_sheets.withdraw(controller->window());
        controller->endSheet();
    }
    // Deferred, because this can run inside the controller's own Stop button handler.
    controller->deleteLater();
}
