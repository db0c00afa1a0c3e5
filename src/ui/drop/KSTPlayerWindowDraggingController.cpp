#include "ui/drop/KSTPlayerWindowDraggingController.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/drop/KSTDroppedURLs.h"
#include "util/KSTUserDefaults.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

KSTPlayerWindowDraggingController::KSTPlayerWindowDraggingController(KSTPlaylist &playlist,
                                                                     KSTRemoteDevicesController *devices,
                                                                     const KSTUserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_playlist(&playlist)
    , m_devices(devices)
    , m_defaults(defaults)
    , m_modifiers([] { return QGuiApplication::queryKeyboardModifiers(); })
{
    if (devices)
        connect(devices, &KSTRemoteDevicesController::selectedDeviceChanged, this,
                &KSTPlayerWindowDraggingController::updatePromptForDragging);
    // The placeholder follows the playlist's emptiness too.
    connect(&playlist, &KSTPlaylist::itemsChanged, this, &KSTPlayerWindowDraggingController::updatePromptForDragging);
}

void KSTPlayerWindowDraggingController::setPresenter(KSTDraggingPromptPresenter *presenter)
{
    m_presenter.reset(presenter);
    updatePromptForDragging();
}

bool KSTPlayerWindowDraggingController::dragOperation(const QMimeData &data)
{
    if (m_ownDrag && m_ownDrag(data))
        return false; // rows dragged inside this window; the counts stay
    m_movieCount = KSTDroppedURLs::acceptableMovieURLs(data).size();
    m_subtitleCount = KSTDroppedURLs::acceptableSubtitleURLs(data).size();
    return m_movieCount > 0 || (m_subtitleCount > 0 && m_playlist && m_playlist->count() > 0);
}

bool KSTPlayerWindowDraggingController::decide(const QMimeData *data)
{
    m_dragTaken = data && dragOperation(*data);
    return m_dragTaken;
}

void KSTPlayerWindowDraggingController::viewDragEntered(QWidget &, QDragEnterEvent &event)
{
    const QMimeData *data = event.mimeData();
    if (!data || !data->hasUrls()) {
        event.ignore();
        return;
    }
    m_dragging = true;
    m_altPressed = event.modifiers() & Qt::AltModifier;
    decide(data);
    updatePromptForDragging();
    // Taken whatever it holds, and decided at every move: an ignored enter gets no leave, and the prompt would
    // stay on "Drop".
    event.setDropAction(Qt::CopyAction);
    event.accept();
}

void KSTPlayerWindowDraggingController::viewDragMoved(QWidget &, QDragMoveEvent &event)
{
    m_altPressed = event.modifiers() & Qt::AltModifier;
    const bool accepted = decide(event.mimeData());
    updatePromptForDragging();
    if (accepted) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
    } else {
        event.ignore();
    }
}

void KSTPlayerWindowDraggingController::viewDragLeft(QWidget &, QDragLeaveEvent &event)
{
    m_dragging = false;
    updatePromptForDragging();
    event.accept();
}

void KSTPlayerWindowDraggingController::viewDropped(QWidget &, QDropEvent &event)
{
    m_dragging = false;
    m_altPressed = event.modifiers() & Qt::AltModifier;
    const bool accepted = decide(event.mimeData());
    updatePromptForDragging();
    const QMimeData *data = event.mimeData();
    const QList<QUrl> urls = accepted && data
        ? KSTDroppedURLs::acceptableMovieURLs(*data) + KSTDroppedURLs::acceptableSubtitleURLs(*data)
        : QList<QUrl>();
    // A drop that opens nothing is not taken.
    KSTPlayerWindowDraggingDelegate *delegate = m_delegate.get();
    if (urls.isEmpty() || !delegate) {
        event.ignore();
        return;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
    delegate->loadURLs(urls, m_altPressed);
}

void KSTPlayerWindowDraggingController::viewPeriodicDraggingUpdate(QWidget &)
{
    // Drag events stop while the pointer rests; Alt pressed or released then still changes the prompt.
    m_altPressed = m_modifiers() & Qt::AltModifier;
    updatePromptForDragging();
}

QString KSTPlayerWindowDraggingController::itemName() const
{
    if (offersDrop() && onlySubtitles())
        return m_subtitleCount < 2 ? tr("subtitle") : tr("subtitles");
    if (offersDrop() && m_movieCount < 2)
        return tr("movie");
    return tr("movies");
}

bool KSTPlayerWindowDraggingController::shouldReplacePlaylist() const
{
    return m_defaults.boolValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles) != m_altPressed;
}

QString KSTPlayerWindowDraggingController::placeholderPrompt(const std::shared_ptr<KSTRemoteDevice> &device) const
{
    const QString name = device && !device->name().isEmpty() ? device->name() : tr("Apple TV or Chromecast");
    const QString format = offersDrop() ? tr("Drop %1 here to stream to %2") : tr("Drag %1 here to stream to %2");
    return format.arg(itemName(), name);
}

QString KSTPlayerWindowDraggingController::placeholderImage(const std::shared_ptr<KSTRemoteDevice> &device)
{
    const QString image = device ? device->placeholderImageName() : QString();
    return image.isEmpty() ? QStringLiteral("PlaceholderIcon") : image;
}

void KSTPlayerWindowDraggingController::updatePromptForDragging()
{
    KSTDraggingPromptPresenter *presenter = m_presenter.get();
    if (!presenter || !m_playlist)
        return;
    if (m_playlist->count() > 0) {
        const QString action = onlySubtitles() ? tr("add to current movie")
            : shouldReplacePlaylist()          ? tr("replace current playlist")
                                               : tr("add to playlist");
        const QString image = onlySubtitles() ? QStringLiteral("SubtitleIconLarge")
            : shouldReplacePlaylist()         ? QStringLiteral("PlaylistIconLarge")
                                              : QStringLiteral("AddToPlaylistIcon");
        presenter->setDraggingInfoViewPrompt(tr("Drop %1 to %2").arg(itemName(), action));
        presenter->setDraggingInfoViewImage(image);
        presenter->showDraggingInfoView(offersDrop());
        return;
    }
    const std::shared_ptr<KSTRemoteDevice> device = m_devices ? m_devices->selectedDevice() : nullptr;
    presenter->setPlaceholderDraggingPrompt(placeholderPrompt(device));
    presenter->setPlaceholderImage(placeholderImage(device));
}
