#include "ui/window/KSTPlayerWindowState.h"

#include "loading/KSTMovieLoader.h"
#include "util/KSTArchiver.h"
#include "util/KSTError.h"
#include "util/KSTUnarchiver.h"

#include <QCborValue>
#include <QCoreApplication>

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
