/*
 * Rebuilds a window's title and represented file from the player's movie, the playlist position
 * and the chosen receiver. Signals from the playlist, the device list and the player call
 * setNeedsWindowTitleUpdate, and so do the current movie's signals, which are connected again on
 * each movie change. That call posts one deferred updateWindowTitle, and m_updatePending folds a
 * burst into a single update. A direct updateWindowTitle clears the flag, so the posted one is
 * skipped. Each update stores the title and local file, hands them to the window and emits
 * windowTitleUpdated.
 */
#include "ui/window/KSTPlayerWindowTitleController.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteDevicesController.h"
#include "util/KSTMainThread.h"

#include <QWidget>

KSTPlayerWindowTitleController::KSTPlayerWindowTitleController(QWidget *window, KSTPlaylist *playlist,
                                                               KSTMoviePlayer *player,
                                                               KSTRemoteDevicesController *remoteDevices,
                                                               QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_playlist(playlist)
    , m_player(player)
    , m_remoteDevices(remoteDevices)
{
    const auto needsUpdate = [this] { setNeedsWindowTitleUpdate(); };
    connect(playlist, &KSTPlaylist::itemsChanged, this, needsUpdate);
    // The place in the list moves also when the movie stays (rows moved, the selection cleared).
    connect(playlist, &KSTPlaylist::selectionIndexesChanged, this, needsUpdate);
    connect(remoteDevices, &KSTRemoteDevicesController::devicesChanged, this, needsUpdate);
    connect(player, &KSTMoviePlayer::remoteDeviceChanged, this, needsUpdate);
    connect(player, &KSTMoviePlayer::movieChanged, this, &KSTPlayerWindowTitleController::movieDidChange);
    // Hooks the first movie's signals and posts an update, which the direct update below turns
    // into a no-op by clearing the flag.
    movieDidChange();
    updateWindowTitle();
}

void KSTPlayerWindowTitleController::movieDidChange()
{
    // The previous movie's connections are dropped so a replaced movie no longer triggers updates.
    for (const QMetaObject::Connection &connection : std::as_const(m_movieConnections))
        disconnect(connection);
    m_movieConnections.clear();
    if (const KSTMoviePtr &movie = m_player->movie()) {
        const auto needsUpdate = [this] { setNeedsWindowTitleUpdate(); };
        m_movieConnections << connect(movie.get(), &KSTMovie::titleChanged, this, needsUpdate);
        // A deleted file is no longer represented; a file found again is.
        m_movieConnections << connect(movie.get(), &KSTMovie::needsReloadChanged, this, needsUpdate);
        m_movieConnections << connect(movie->urlReference().get(), &KSTURLReference::deleted, this, needsUpdate);
    }
    setNeedsWindowTitleUpdate();
}

void KSTPlayerWindowTitleController::setNeedsWindowTitleUpdate()
{
    // Only one post per burst: calls made before the posted update runs return here.
    if (m_updatePending)
        return;
    m_updatePending = true;
    KSTMainThread::post(this, [this] {
        // Skipped when updateWindowTitle was called directly in the meantime and already cleared
        // the flag.
        if (m_updatePending)
            updateWindowTitle();
    });
}

void KSTPlayerWindowTitleController::updateWindowTitle()
{
    m_updatePending = false;
    // Once any watched object has been deleted, the title and file are left as they were.
    if (!m_window || !m_playlist || !m_player || !m_remoteDevices)
        return;
    const KSTMoviePtr &movie = m_player->movie();
    QString title = movie ? movie->title() : QString();
    if (title.isEmpty())
        title = QStringLiteral("Kestro");
    // Without a selection there is no place to name.
    const qsizetype count = m_playlist->count();
    const qint64 selection = m_playlist->selectionIndex();
    // Example: selection index 2 in a list of 5 adds " (3 of 5)", while a one-item list or no
    // selection adds nothing.
    if (count >= 2 && selection != KSTPlaylist::NotFound)
        title += tr(" (%1 of %2)").arg(selection + 1).arg(count);
    const std::shared_ptr<KSTRemoteDevice> &device = m_player->remoteDevice();
    // The receiver's name is added only when there are at least two devices to choose between.
    if (device && m_remoteDevices->devices().size() >= 2)
        title += QStringLiteral(" — %1").arg(device->name());

    const QUrl url = movie ? movie->urlReference()->url() : QUrl();
    m_title = title;
    // A movie that is not a local file gives an empty URL and so an empty window file path.
    m_representedURL = url.isLocalFile() ? url : QUrl();
    // Qt reads "[*]" as the modified marker; doubled it shows as written.
    m_window->setWindowTitle(QString(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
    m_window->setWindowFilePath(m_representedURL.toLocalFile());
    emit windowTitleUpdated();
}
