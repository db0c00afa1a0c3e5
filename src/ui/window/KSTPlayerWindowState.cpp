#include "ui/window/KSTPlayerWindowState.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteDeviceAttributes.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "ui/KSTPlayerWindowController.h"
#include "util/KSTArchiver.h"
#include "util/KSTError.h"
#include "util/KSTUnarchiver.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QCoreApplication>
#include <QWidget>

#include <cmath>
#include <vector>

namespace {

// One element of an archived array decoded on its own, so the caller learns which elements failed.
template <class T>
std::unique_ptr<T> decodedElement(const QCborValue &element)
{
    static const QString key = QStringLiteral("element");
    return KSTUnarchiver(QCborMap{{key, element}}).decodeObject<T>(key);
}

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
    // Read here rather than through the unarchiver: every value's kind is checked, and an entry that fails must
    // be known by its place.
    QCborStreamReader reader(bytes);
    const QCborValue top = QCborValue::fromCbor(reader);
    QString problem;
    if (reader.lastError() != QCborError::NoError)
        problem = reader.lastError().toString();
    else if (reader.currentOffset() != bytes.size())
        problem = QStringLiteral("trailing bytes after the state");
    else if (!top.isMap())
        problem = QStringLiteral("the state is not a map");
    else if (const QCborValue format = top.toMap().value(FormatKey);
             !format.isInteger() || format.toInteger() != FormatVersion)
        problem = QStringLiteral("unknown format %1").arg(format.toVariant().toString());
    if (!problem.isEmpty()) {
        if (error)
            *error =
                KSTError(KSTFileErrorDomain, KSTFileReadCorruptFileError,
                         QCoreApplication::translate("KSTPlayerWindowState", "The window state could not be read."))
                    .setUserInfoValue(QStringLiteral("KSTDebugDescription"), problem);
        return std::nullopt;
    }
    const QCborMap map = top.toMap();

    KSTPlayerWindowState state;
    state.geometry = map.value(GeometryKey).toByteArray();
    // Anything but a boolean reads as off.
    state.shufflePlay = map.value(ShufflePlayKey).toBool(false);
    state.repeatOneEnabled = map.value(RepeatOneEnabledKey).toBool(false);
    state.repeatAllEnabled = map.value(RepeatAllEnabledKey).toBool(false);

    // The stored index counts every stored movie; the kept ones are renumbered, a dropped selected one selects
    // nothing.
    const QCborValue selection = map.value(SelectionIndexKey);
    const qint64 storedSelection = selection.isInteger() ? selection.toInteger() : KSTPlaylist::NotFound;
    const QCborArray movies = map.value(MoviesKey).toArray();
    for (qsizetype index = 0; index < movies.size(); ++index) {
        std::unique_ptr<KSTMovie> movie = decodedElement<KSTMovie>(movies.at(index));
        if (!movie)
            continue;
        if (index == storedSelection)
            state.selectionIndex = state.movies.size();
        state.movies << KSTMoviePtr(std::move(movie));
    }
    for (const QCborValue &element : map.value(HistoryKey).toArray()) {
        if (std::unique_ptr<KSTRecentlyOpenedMovie> entry = decodedElement<KSTRecentlyOpenedMovie>(element))
            state.history << KSTRecentlyOpenedMoviePtr(std::move(entry));
    }

    const QCborValue position = map.value(PositionKey);
    const double seconds = position.isInteger() ? double(position.toInteger())
        : position.isDouble()                   ? position.toDouble()
                                                : std::numeric_limits<double>::quiet_NaN();
    if (std::isfinite(seconds) && seconds >= 0)
        state.position = seconds;

    const QCborValue deviceID = map.value(DeviceIDKey);
    if (deviceID.isByteArray() && !deviceID.toByteArray().isEmpty())
        state.deviceID = deviceID.toByteArray();
    return state;
}

void KSTPlayerWindowState::restore(KSTPlayerWindowController &controller) const
{
    KSTPlaylist &playlist = controller.playlist();
    KSTMoviePlayer &player = controller.player();
    // The steps hand movies and positions to the player; the statistics follow it again once it is settled.
    KSTPlaybackMonitor::sharedMonitor().unregisterMoviePlayer(&player);
    if (!geometry.isEmpty())
        controller.window()->restoreGeometry(geometry);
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
    KSTPlaybackMonitor::sharedMonitor().registerMoviePlayer(&player);
}
