#include "ui/window/KSTPlayerWindowState.h"

#include "loading/KSTMovieLoader.h"
#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteDeviceAttributes.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "util/KSTArchiver.h"
#include "util/KSTError.h"
#include "util/KSTUnarchiver.h"

#include <QCborValue>
#include <QCoreApplication>
#include <QWidget>

#include <cmath>
#include <vector>

namespace {

template <class T>
std::vector<const KSTCoding *> codingObjects(const QList<std::shared_ptr<T>> &objects)
{
    std::vector<const KSTCoding *> coding;
    coding.reserve(objects.size());
    for (const std::shared_ptr<T> &object : objects)
        coding.push_back(object.get());
    return coding;
}

} // namespace

KSTPlayerWindowState KSTPlayerWindowState::ofWindow(const KSTPlayerWindowController &controller)
{
    const KSTPlaylist &playlist = controller.playlist();
    const KSTMoviePlayer &player = controller.player();
    KSTPlayerWindowState state;
    state.geometry = controller.window()->saveGeometry();
    state.drawerVisible = controller.playlistViewController().isVisible();
    state.drawerHeight = controller.playlistViewController().sizing().openHeight();
    state.shufflePlay = playlist.shufflePlay();
    state.repeatOneEnabled = playlist.repeatOneEnabled();
    state.repeatAllEnabled = playlist.repeatAllEnabled();
    state.movies = playlist.items();
    state.selectionIndex = playlist.selectionIndex();
    state.history = controller.playlistHistory().items();
    state.position = player.movie() ? player.position() : std::numeric_limits<double>::quiet_NaN();
    const std::shared_ptr<KSTRemoteDevice> &device = player.remoteDevice();
    if (device && device->attributes()) {
        const std::optional<QByteArray> deviceID = device->attributes()->deviceID();
        if (deviceID && !deviceID->isEmpty())
            state.deviceID = deviceID;
    }
    return state;
}

QByteArray KSTPlayerWindowState::encoded() const
{
    KSTArchiver coder;
    coder.encodeInteger(FormatKey, FormatVersion);
    coder.encodeData(GeometryKey, geometry);
    coder.encodeBool(DrawerVisibleKey, drawerVisible);
    coder.encodeInteger(DrawerHeightKey, drawerHeight);
    coder.encodeBool(ShufflePlayKey, shufflePlay);
    coder.encodeBool(RepeatOneEnabledKey, repeatOneEnabled);
    coder.encodeBool(RepeatAllEnabledKey, repeatAllEnabled);
    coder.encodeObjects(MoviesKey, codingObjects(movies));
    coder.encodeInteger(SelectionIndexKey, selectionIndex);
    coder.encodeObjects(HistoryKey, codingObjects(history));
    coder.encodeDouble(PositionKey, position);
    if (deviceID)
        coder.encodeData(DeviceIDKey, *deviceID);
    return coder.map().toCborValue().toCbor();
}

std::optional<KSTPlayerWindowState> KSTPlayerWindowState::decode(const QByteArray &bytes, KSTError *error)
{
    KSTRecentlyOpenedMovie::registerArchiveClass();
    // Every value's kind is checked here rather than left to the unarchiver's conversions.
    KSTError archiveError;
    const std::optional<KSTUnarchiver> archive = KSTUnarchiver::fromData(bytes, &archiveError);
    QString problem;
    if (!archive)
        problem = archiveError.userInfoValue(KSTDebugDescriptionKey).toString();
    else if (const QCborValue format = archive->value(FormatKey);
             !format.isInteger() || format.toInteger() != FormatVersion)
        problem = QStringLiteral("unknown format %1").arg(format.toVariant().toString());
    if (!problem.isEmpty()) {
        if (error)
            *error =
                KSTError(KSTFileErrorDomain, KSTFileReadCorruptFileError,
                         QCoreApplication::translate("KSTPlayerWindowState", "The window state could not be read."))
                    .setUserInfoValue(KSTDebugDescriptionKey, problem);
        return std::nullopt;
    }

    KSTPlayerWindowState state;
    state.geometry = archive->decodeData(GeometryKey);
    // Missing (an older state) or not a boolean: shown, as the window was when it had a drawer height.
    const QCborValue drawerVisible = archive->value(DrawerVisibleKey);
    state.drawerVisible = !drawerVisible.isBool() || drawerVisible.toBool();
    // A height no screen has reads as none; the window's own limits bound any other.
    const QCborValue drawerHeight = archive->value(DrawerHeightKey);
    if (drawerHeight.isInteger() && drawerHeight.toInteger() > 0 && drawerHeight.toInteger() <= MaximumDrawerHeight)
        state.drawerHeight = int(drawerHeight.toInteger());
    // Anything but a boolean reads as off.
    state.shufflePlay = archive->decodeBool(ShufflePlayKey);
    state.repeatOneEnabled = archive->decodeBool(RepeatOneEnabledKey);
    state.repeatAllEnabled = archive->decodeBool(RepeatAllEnabledKey);

    // The stored index counts every stored movie; the kept ones are renumbered, a dropped selected one selects
    // nothing.
    const QCborValue selection = archive->value(SelectionIndexKey);
    const qint64 storedSelection = selection.isInteger() ? selection.toInteger() : KSTPlaylist::NotFound;
    std::vector<std::unique_ptr<KSTMovie>> movies = archive->decodeObjectElements<KSTMovie>(MoviesKey);
    for (qsizetype index = 0; index < qsizetype(movies.size()); ++index) {
        if (!movies[index])
            continue;
        if (index == storedSelection)
            state.selectionIndex = state.movies.size();
        // A movie whose file is still there keeps its stored facts and needs no probe: it shows in colour and its
        // player makes its playback session at once. One whose file is gone waits for a reload on Play.
        KSTMovieLoader(*movies[index]).restoreAfterDecoding();
        state.movies << KSTMoviePtr(std::move(movies[index]));
    }
    for (std::unique_ptr<KSTRecentlyOpenedMovie> &entry : archive->decodeObjects<KSTRecentlyOpenedMovie>(HistoryKey))
        state.history << KSTRecentlyOpenedMoviePtr(std::move(entry));

    const QCborValue position = archive->value(PositionKey);
    const double seconds = position.isInteger() ? double(position.toInteger())
        : position.isDouble()                   ? position.toDouble()
                                                : std::numeric_limits<double>::quiet_NaN();
    if (std::isfinite(seconds) && seconds >= 0)
        state.position = seconds;

    const QCborValue deviceID = archive->value(DeviceIDKey);
    if (deviceID.isByteArray() && !deviceID.toByteArray().isEmpty())
        state.deviceID = deviceID.toByteArray();
    return state;
}

void KSTPlayerWindowState::restore(KSTPlayerWindowController &controller) const
{
    KSTPlaylist &playlist = controller.playlist();
    KSTMoviePlayer &player = controller.player();
    // The steps hand movies and positions to the player; the statistics follow it again once it is settled.
    KSTPlaybackMonitor *monitor = controller.playbackMonitor();
    if (monitor)
        monitor->unregisterMoviePlayer(&player);
    // The window's height follows the drawer: a hidden one leaves the window only the pane's height.
    controller.playlistViewController().sizing().restoreVisible(drawerVisible, drawerHeight, [&] {
        if (!geometry.isEmpty())
            controller.window()->restoreGeometry(geometry);
    });
    for (const KSTRecentlyOpenedMoviePtr &entry : history)
        controller.playlistHistory().append(entry);
    const qsizetype offset = playlist.count();
    playlist.insertItems(movies, offset);
    // Turning one repeat mode on turns the other off, so this order gives back the stored pair.
    playlist.setShufflePlay(shufflePlay);
    playlist.setRepeatOneEnabled(repeatOneEnabled);
    playlist.setRepeatAllEnabled(repeatAllEnabled);
    // A single watched movie means the list was played through. Asked before the selection: handing a watched
    // movie to the player restarts it at 0, which would mark it unwatched.
    if (playlist.isAtEnd())
        playlist.clear();
    else if (selectionIndex != KSTPlaylist::NotFound)
        playlist.setSelectionIndexes({offset + selectionIndex});
    // After the selection: handing the movie to the player set its stored progress, which this position beats.
    if (player.movie() && std::isfinite(position))
        player.setPosition(position);
    if (deviceID)
        controller.remoteDeviceSelection().restoreDeviceSelectionWithDeviceID(*deviceID);
    else
        controller.remoteDeviceSelection().updateSelection();
    if (monitor)
        monitor->registerMoviePlayer(&player);
}
