#include "playback/KSTRemoteDeviceResolutionController.h"

#include "playback/KSTDeviceResolutionPresenter.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTRemoteDevice.h"

#include <QCoreApplication>
#include <QDesktopServices>

KSTRemoteDeviceResolutionController::KSTRemoteDeviceResolutionController(
    KSTMoviePlayer &player, std::unique_ptr<KSTDeviceResolutionPresenter> presenter, const QUrl &webSiteURL,
    std::chrono::milliseconds resolvingSheetDelay, std::chrono::milliseconds connectingSheetDelay, QObject *parent)
    : QObject(parent)
    , m_player(&player)
    , m_presenter(std::move(presenter))
    , m_webSiteURL(webSiteURL)
    , m_resolvingSheetDelay(resolvingSheetDelay)
    , m_connectingSheetDelay(connectingSheetDelay)
{
    m_delayTimer.setSingleShot(true);
    QObject::connect(&m_delayTimer, &QTimer::timeout, this, &KSTRemoteDeviceResolutionController::delayDidFire);
    // The presenter runs its actions only while this controller lives.
    m_presenter->setStopAction([this] {
        if (m_player)
            m_player->stop();
    });
    QObject::connect(&player, &KSTMoviePlayer::playingChanged, this, [this] {
        startResolutionIfNeeded();
        updateUI();
    });
    QObject::connect(&player, &KSTMoviePlayer::remoteDeviceChanged, this, [this] {
        updateDeviceResolutionObserver();
        // Another device is another `resolving` to follow.
        updateUI();
    });
    QObject::connect(&player, &KSTMoviePlayer::connectingChanged, this, &KSTRemoteDeviceResolutionController::updateUI);
    updateDeviceResolutionObserver();
}

KSTRemoteDeviceResolutionController::~KSTRemoteDeviceResolutionController()
{
    // The device may outlive this controller; its reports must not reach it.
    QObject::disconnect(m_resolvingConnection);
    QObject::disconnect(m_didNotResolveConnection);
}

void KSTRemoteDeviceResolutionController::startResolutionIfNeeded()
{
    if (!m_player || !m_player->isPlaying())
        return;
    if (const std::shared_ptr<KSTRemoteDevice> &device = m_player->remoteDevice(); device && !device->hasResolution())
        device->resolve();
}

void KSTRemoteDeviceResolutionController::updateDeviceResolutionObserver()
{
    QObject::disconnect(m_resolvingConnection);
    QObject::disconnect(m_didNotResolveConnection);
    if (!m_player)
        return;
    if (KSTRemoteDevice *device = m_player->remoteDevice().get()) {
        m_resolvingConnection = QObject::connect(device, &KSTRemoteDevice::resolvingChanged, this,
                                                 &KSTRemoteDeviceResolutionController::updateUI);
        m_didNotResolveConnection = QObject::connect(device, &KSTRemoteDevice::didNotResolve, this,
                                                     &KSTRemoteDeviceResolutionController::deviceDidNotResolve);
    }
}

void KSTRemoteDeviceResolutionController::updateUI()
{
    if (!m_player)
        return;
    const bool wasShown = m_presenter->isProgressSheetShown();
    const KSTRemoteDevice *device = m_player->remoteDevice().get();
    const bool resolving = device && device->isResolving();
    if (m_player->isPlaying() && (resolving || m_player->isConnecting())) {
        if (m_delayTimer.isActive())
            return;
        m_delayTimer.start(m_player->isConnecting() ? m_connectingSheetDelay : m_resolvingSheetDelay);
        return;
    }
    m_delayTimer.stop();
    if (wasShown)
        m_presenter->endProgressSheet();
}

void KSTRemoteDeviceResolutionController::delayDidFire()
{
    if (!m_player || !m_player->remoteDevice())
        return;
    m_presenter->setActivityDescription(
        QCoreApplication::translate("KSTRemoteDeviceResolutionController", "Connecting to “%1”…")
            .arg(m_player->remoteDevice()->name()));
    // A second delay can end while the sheet is up (resolving followed by connecting): the text is enough then.
    if (!m_presenter->isProgressSheetShown())
        m_presenter->beginProgressSheet();
}

void KSTRemoteDeviceResolutionController::deviceDidNotResolve()
{
    if (!m_player || !m_player->isPlaying())
        return;
    m_player->setPlaying(false);
    if (m_presenter->isProgressSheetShown())
        m_presenter->endProgressSheet();
    const QString name = m_player->remoteDevice() ? m_player->remoteDevice()->name() : QString();
    m_presenter->beginAlertSheet(
        QCoreApplication::translate("KSTRemoteDeviceResolutionController", "Could not connect to “%1”").arg(name),
        QCoreApplication::translate("KSTRemoteDeviceResolutionController", "Please try again later."),
        [this] { alertShowHelp(); });
}

bool KSTRemoteDeviceResolutionController::alertShowHelp()
{
    QUrl url = m_webSiteURL;
    // The site may live below a path of its own; the page goes beneath it.
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + HelpPath);
    QDesktopServices::openUrl(url);
    return true;
}
