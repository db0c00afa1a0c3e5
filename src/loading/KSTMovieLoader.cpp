/*
 * Turns URLs into loaded movies and subtitle files into subtitle tracks. loadFromURLs first
 * expands folders into the movie files directly inside them, then runs one background operation
 * per URL; each creates a KSTMovie and calls loadWithError, which resolves the movie's reference,
 * probes it through KSTMediaProperties, checks the result, stores durations, tracks and chapters
 * on the movie, picks default tracks and queues a snapshot. The workers of one call share a batch
 * object through a shared pointer, and the last worker to finish posts one completion to the main
 * thread. loadSubtitleFiles follows the same pattern for subtitle files.
 */
#include "loading/KSTMovieLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include "loading/KSTMediaProperties.h"
#include "loading/KSTMovieSnapshotOperation.h"
#include "media/KSTAudioTrackSelectionController.h"
#include "media/KSTSubtitlesTrackSelectionController.h"
#include "media/KSTURLTypes.h"
#include "util/KSTBackgroundQueues.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTUrlAdditions.h"

namespace {

// Direct entries of a folder in the order the file system lists them, hidden ones included.
QFileInfoList folderEntries(const QString &path)
{
    // Unsorted keeps the file system's order, which becomes the order of expanded URLs. A path
    // that is no folder, or cannot be read, gives an empty list.
    return QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Unsorted);
}

// macOS leaves "._<name>" companions holding extended attributes on shared drives; they are never movies.
bool isAppleDoubleCompanion(const QFileInfo &entry)
{
    // Only the name is checked, so a real movie whose name starts with "._" is skipped as well.
    return entry.fileName().startsWith(QLatin1String("._"));
}

// A movie file, or an EyeTV recording: a package folder that loads as one movie, never as its parts.
bool isMovieOrRecordingURL(const QUrl &url)
{
    // An EyeTV package passes here even though it is a folder, so expandedMovieURLs keeps it whole
    // instead of listing its insides.
    return KSTMovieLoader::isValidMovieURL(url) || KSTURLTypes::isEyeTVRecordingFileURL(url);
}

// State shared by all workers of one loadFromURLs call. Each result sits at its URL's index, so
// the completion's movies follow the expanded order whichever worker finishes first, while errors
// are appended in finishing order.
struct BatchLoad
{
    explicit BatchLoad(qsizetype count, KSTMovieLoader::LoadCompletion completion)
        : results(count)
        , remaining(int(count))
        , completion(std::move(completion))
    {
    }

    QMutex resultsMutex;
    QList<KSTMoviePtr> results; // guarded by resultsMutex
    QMutex errorsMutex;
    QList<KSTError> errors; // guarded by errorsMutex
    // Starts at the URL count, and each worker decrements it exactly once.
    std::atomic<int> remaining;
    const KSTMovieLoader::LoadCompletion completion;

    void finishOne()
    {
        // Only the worker whose decrement reaches zero goes on. Every worker writes its slot under
        // a mutex before decrementing, so taking the same mutexes here sees all results.
        if (--remaining != 0)
            return;
        QList<KSTMoviePtr> movies;
        {
            QMutexLocker locker(&resultsMutex);
            // Failed URLs leave null slots, which are dropped. Example: for three URLs where the
            // second fails, results [m0, null, m2] become movies [m0, m2], and errors holds one
            // entry.
            for (const KSTMoviePtr &movie : std::as_const(results))
                if (movie)
                    movies.append(movie);
        }
        QList<KSTError> failures;
        {
            QMutexLocker locker(&errorsMutex);
            failures = errors;
        }
        // Copies are captured so the completion does not depend on the batch, which is freed once
        // the last worker releases it.
        KSTMainThread::post([completion = completion, movies, failures] { completion(movies, failures); });
    }
};

// Unlike BatchLoad, it uses no mutex, and errors are index-aligned with tracks. A URL that loads
// successfully leaves a default-constructed error at its index.
struct SubtitleFilesLoad
{
    SubtitleFilesLoad(qsizetype count, KSTMovieLoader::SubtitleFilesCompletion completion)
        : tracks(count)
        , errors(count)
        , remaining(int(count))
        , completion(std::move(completion))
    {
    }

    // Each worker writes its own index only; the last one hands the lists over.
    QList<KSTSubtitleTrackList> tracks;
    QList<KSTError> errors;
    std::atomic<int> remaining;
    const KSTMovieLoader::SubtitleFilesCompletion completion;

    void finishOne()
    {
        // The last worker copies both lists into the posted call.
        if (--remaining == 0)
            KSTMainThread::post(
                [completion = completion, tracks = tracks, errors = errors] { completion(tracks, errors); });
    }
};

// Lets callers pass a null error destination.
void setError(KSTError *outError, const KSTError &error)
{
    if (outError)
        *outError = error;
}

} // namespace

// Judges the type from the path extension alone, without opening the file; URLs that are not local
// files never qualify.
bool KSTMovieLoader::isValidMovieURL(const QUrl &url)
{
    return url.isLocalFile() && KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::movieType());
}

QList<QUrl> KSTMovieLoader::expandedMovieURLs(const QList<QUrl> &urls)
{
    QList<QUrl> expanded;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || isMovieOrRecordingURL(url)) {
            expanded.append(url);
            continue;
        }
        const QFileInfoList entries = folderEntries(url.toLocalFile());
        if (entries.isEmpty()) {
            // No folder, or an empty one: the prober decides.
            expanded.append(url);
            continue;
        }
        for (const QFileInfo &entry : entries) {
            const QUrl entryURL = QUrl::fromLocalFile(entry.filePath());
            if (!isAppleDoubleCompanion(entry) && isMovieOrRecordingURL(entryURL))
                expanded.append(entryURL);
        }
    }
    return expanded;
}

// The completion runs exactly once on the main thread, even for empty input, where both lists are
// empty. `defaults` is captured by reference, so it must outlive every queued operation.
void KSTMovieLoader::loadFromURLs(const QList<QUrl> &urls, KSTUserDefaults &defaults, LoadCompletion completion)
{
    const QList<QUrl> expanded = expandedMovieURLs(urls);
    if (expanded.isEmpty()) {
        KSTMainThread::post([completion = std::move(completion)] { completion({}, {}); });
        return;
    }
    const auto batch = std::make_shared<BatchLoad>(expanded.size(), std::move(completion));
    for (qsizetype index = 0; index < expanded.size(); ++index) {
        const QUrl url = expanded.at(index);
        KSTBackgroundQueues::shared().movieLoading().addOperationWithBlock([batch, url, index, &defaults] {
            KSTError error;
            // The movie lives on the main thread from its creation; until the hand-over only this worker sees it.
            const KSTMoviePtr movie = KSTMovie::create(url);
            // A movie that cannot be created reports the same error as a file in which the prober
            // found no stream.
            if (!movie) {
                error = KSTError(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesNoMovieDataError,
                                 KSTMovie::tr("The file does not contain valid movie data."));
                error.setUrl(url);
            }
            // loadWithError runs only on a created movie. If it fails, `error` holds whatever it
            // set.
            if (movie && KSTMovieLoader(*movie).loadWithError(defaults, &error)) {
                QMutexLocker locker(&batch->resultsMutex);
                batch->results[index] = movie;
            } else {
                QMutexLocker locker(&batch->errorsMutex);
                batch->errors.append(error);
            }
            // Called on every path, success or failure, so the counter always reaches zero.
            batch->finishOne();
        });
    }
}

// The caller must pass an error destination. needsReload is cleared only after both the reference
// resolves and the read succeeds.
bool KSTMovieLoader::loadWithError(KSTUserDefaults &defaults, KSTError *outError)
{
    KST_ASSERT(outError, "Invalid parameter not satisfying: outError != NULL", false);
    if (!resolveURLReferenceWithMounting(true, outError))
        return false;
    if (!readWithError(defaults, outError))
        return false;
    m_movie.setNeedsReload(false);
    return true;
}

// Failing to resolve here is only logged, and the movie keeps needing a reload. A snapshot is
// queued only if the movie has none yet.
void KSTMovieLoader::restoreAfterDecoding()
{
    KSTError error;
    if (resolveURLReferenceWithMounting(false, &error))
        m_movie.setNeedsReload(false);
    else
        KST_LOG_INFO(KSTLogContextGeneral, &m_movie, "Could not resolve bookmark (filename = %s, error = %s)",
                     qUtf8Printable(m_movie.urlReference()->filename()), qUtf8Printable(error.debugDescription()));
    if (!m_movie.snapshotImage())
        makeSnapshotOperation();
}

bool KSTMovieLoader::resolveURLReferenceWithMounting(bool mounting, KSTError *outError)
{
    KST_ASSERT(outError, "Invalid parameter not satisfying: outError != NULL", false);
    const unsigned options = mounting ? KSTURLReference::ResolveWithoutUI : KSTURLReference::ResolveWithoutMounting;
    // Only an empty URL triggers resolving. Failure to resolve the movie's own reference fails the
    // whole call.
    if (m_movie.urlReference()->url().isEmpty() && !m_movie.urlReference()->resolveURLWithOptions(options, outError))
        return false;
    // Several tracks may share one container, so each is resolved once, compared by pointer. A
    // container that fails to resolve is only logged, and the call still succeeds.
    QList<KSTURLReference *> seen;
    for (const KSTTrackPtr &track : m_movie.allTracks()) {
        const KSTURLReferencePtr &container = track->container();
        if (!container || seen.contains(container.get()))
            continue;
        seen.append(container.get());
        KSTError error;
        if (container->url().isEmpty() && !container->resolveURLWithOptions(options, &error))
            KST_LOG_INFO(KSTLogContextGeneral, &m_movie, "Could not resolve URL for track with filename %s: %s",
                         qUtf8Printable(container->filename()), qUtf8Printable(error.debugDescription()));
    }
    return true;
}

// Attaches the URL when it is known and the parse log when one exists. readWithError uses code 2
// for unusable data, 3 for an unknown duration and 4 for DRM.
KSTError KSTMovieLoader::loadingErrorWithCode(int code, const QString &message) const
{
    KSTError error(KSTMovieLoadingErrorDomain, code, message);
    const QUrl url = m_movie.urlReference()->url();
    if (!url.isEmpty())
        error.setUrl(url);
    const QString log = m_movie.parseLog();
    if (!log.isEmpty())
        error.setUserInfoValue(KSTMovieLoadingLogKey, log);
    return error;
}

bool KSTMovieLoader::readWithError(KSTUserDefaults &defaults, KSTError *outError)
{
    KST_ASSERT(outError, "Invalid parameter not satisfying: outError != NULL", false);
    const bool isEyeTVRecording = KSTURLTypes::isEyeTVRecordingFileURL(m_movie.urlReference()->url());
    const std::unique_ptr<KSTMediaProperties> properties = isEyeTVRecording
        ? mediaPropertiesFromEyeTVRecordingWithError(outError)
        : KSTMediaProperties::create(m_movie.urlReference(), outError);
    // The log is set only if the movie has none yet, so a log already set, such as the combined
    // log from an EyeTV package, is kept.
    if (properties && m_movie.parseLog().isEmpty())
        m_movie.setParseLog(properties->probeOutput());
    if (!properties)
        return false;

    double duration = properties->duration();
    if (isEyeTVRecording) {
        // Matroska streams carry no duration of their own, and the container's may be longer than its streams.
        const auto lower = [&duration](double trackDuration) {
            // Example: a container duration of 3600, a video track of 3590.2 and an audio track of
            // NaN give 3590.2. A NaN container duration takes the first known track duration.
            if (!std::isnan(trackDuration) && (std::isnan(duration) || trackDuration < duration))
                duration = trackDuration;
        };
        for (const KSTVideoTrackPtr &track : properties->videoTracks())
            lower(track->duration());
        for (const KSTAudioTrackPtr &track : properties->audioTracks())
            lower(track->duration());
    }
    // Checks run in order: duration, container DRM, unsupported video, video DRM, no streams. The
    // first failure sets the error.
    if (std::isnan(duration)) {
        *outError = loadingErrorWithCode(3, QStringLiteral("The movie duration could not be determined."));
        return false;
    }
    if (properties->isDRMProtected()) {
        *outError = loadingErrorWithCode(4, KSTMovie::tr("The movie is protected by DRM."));
        return false;
    }
    const KSTVideoTrackList videoTracks = properties->videoTracks();
    const KSTAudioTrackList audioTracks = properties->audioTracks();
    const auto anyVideo = [&videoTracks](auto test) {
        return std::any_of(videoTracks.begin(), videoTracks.end(), test);
    };
    // A video track whose codec reads "none" fails the read with code 2.
    if (anyVideo([](const KSTVideoTrackPtr &track) { return track->codec() == QLatin1String("none"); })) {
        *outError = loadingErrorWithCode(2, KSTMovie::tr("The movie contains video data in an unsupported format."));
        return false;
    }
    if (anyVideo([](const KSTVideoTrackPtr &track) { return track->isDRMProtected(); })) {
        *outError = loadingErrorWithCode(4, KSTMovie::tr("The movie’s video data is protected by DRM."));
        return false;
    }
    // Without audio and video the encoder's black picture would have nothing to end it.
    if (videoTracks.isEmpty() && audioTracks.isEmpty()) {
        *outError = loadingErrorWithCode(2, KSTMovie::tr("The file does not contain valid movie data."));
        return false;
    }

    // Taken before the tracks are replaced, so the selection can be reset further down when the
    // count changes.
    const qsizetype previousSubtitleCount = m_movie.subtitleTracks().size();
    // Sidecar files are read before the facts are taken, so that the subtitle array is complete when explicit
    // indexes are checked against it.
    const KSTSubtitleTrackList subtitles = properties->subtitleTracks() + sidecarSubtitleTracks();

    // Nothing is stored on the movie until every check has passed, so a failed read leaves its
    // earlier facts unchanged.
    m_movie.setDuration(duration);
    m_movie.setContentsHash(properties->contentsHash());
    m_movie.setContainerFormat(properties->containerFormat().value_or(QString()));
    m_movie.setAudioTracks(audioTracks);
    m_movie.setVideoTracks(videoTracks);
    m_movie.setSubtitleTracks(subtitles);
    m_movie.setChapters(properties->chapters().value_or(KSTChapterList()));
    // An explicit choice made for an earlier read may name a track that no longer exists.
    m_movie.resetOutOfRangeTrackIndexes();

    // Languages are registered before the default is chosen from the same defaults.
    for (const KSTAudioTrackPtr &track : audioTracks)
        KSTAudioTrackSelectionController::registerLanguageCode(defaults, track->languageCode());
    // Only an automatic selection is replaced. If no default is found, the selection stays
    // automatic.
    if (m_movie.selectedAudioTrackIndex() == KSTMovieTrackIndexAutomatic) {
        const quint64 index = KSTAudioTrackSelectionController::indexOfDefaultAudioTrack(defaults, audioTracks);
        if (index != KSTTrackSelectionNotFound)
            m_movie.setSelectedAudioTrackIndex(index);
    }
    // The first video track flagged as default is taken. If none is flagged, the selection stays
    // automatic.
    if (m_movie.selectedVideoTrackIndex() == KSTMovieTrackIndexAutomatic) {
        const auto isDefault = [](const KSTVideoTrackPtr &track) { return track->isDefault(); };
        const auto found = std::find_if(videoTracks.begin(), videoTracks.end(), isDefault);
        if (found != videoTracks.end())
            m_movie.setSelectedVideoTrackIndex(quint64(found - videoTracks.begin()));
    }

    for (const KSTSubtitleTrackPtr &track : subtitles)
        KSTSubtitlesTrackSelectionController::registerLocaleWithCode(defaults, track->languageCode());
    // A sidecar added or removed shifts subtitle indexes, so an explicit choice is dropped
    // whenever the count differs.
    if (subtitles.size() != previousSubtitleCount)
        m_movie.setSelectedSubtitleTrackIndex(KSTMovieTrackIndexAutomatic);
    // Subtitles are chosen after audio because the default subtitle track depends on the selected
    // audio track's language.
    const KSTAudioTrackPtr audioTrack = m_movie.selectedAudioTrack();
    const QString audioLanguage = audioTrack ? audioTrack->languageCode() : QString();
    if (m_movie.selectedSubtitleTrackIndex() == KSTMovieTrackIndexAutomatic) {
        const quint64 index =
            KSTSubtitlesTrackSelectionController::indexOfDefaultSubtitlesTrack(defaults, subtitles, audioLanguage);
        if (index != KSTTrackSelectionNotFound)
            m_movie.setSelectedSubtitleTrackIndex(index);
    }

    if (!m_movie.snapshotImage())
        makeSnapshotOperation();
    return true;
}

// Probes each movie file directly inside the package and keeps the one whose first video track has
// the most pixels. On a tie the earlier file wins, since the comparison is strict. Files with an
// unknown duration or no video are skipped.
std::unique_ptr<KSTMediaProperties> KSTMovieLoader::mediaPropertiesFromEyeTVRecordingWithError(KSTError *outError)
{
    const QUrl packageURL = m_movie.urlReference()->url();
    std::unique_ptr<KSTMediaProperties> best;
    double bestPixelCount = -1;
    QString log;
    const QFileInfoList entries =
        QDir(packageURL.toLocalFile())
            .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QUrl entryURL = QUrl::fromLocalFile(entry.filePath());
        if (!isValidMovieURL(entryURL))
            continue;
        const KSTURLReferencePtr reference = KSTURLReference::create(entryURL);
        if (!reference)
            continue;
        std::unique_ptr<KSTMediaProperties> properties = KSTMediaProperties::create(reference, outError);
        // One failed probe fails the whole recording with that probe's error; the file is not
        // skipped.
        if (!properties)
            return nullptr;
        if (std::isnan(properties->duration()))
            continue;
        const KSTVideoTrackList videoTracks = properties->videoTracks();
        if (videoTracks.isEmpty())
            continue;
        // Only usable files add to the log, each preceded by a blank line.
        log += QStringLiteral("\n\n%1").arg(properties->probeOutput());
        const QSizeF size = videoTracks.first()->dimensions();
        const double pixelCount = size.width() * size.height();
        // Example: 1920×1080 = 2073600 pixels beats 720×576 = 414720. The first usable file is
        // always taken while there is no best yet.
        if (!best || pixelCount > bestPixelCount) {
            best = std::move(properties);
            bestPixelCount = pixelCount;
        }
    }
    m_movie.setParseLog(log);
    if (!best) {
        // A package without a usable movie file must not pass for an empty movie.
        KSTError error(KSTMediaPropertiesLoadingErrorDomain, KSTMediaPropertiesNoMovieDataError,
                       KSTMovie::tr("The file does not contain valid movie data."));
        error.setUrl(packageURL);
        setError(outError, error);
    }
    return best;
}

// Looks only in the movie's own folder for files that share its base name and have a supported
// subtitle type. Non-local movies get none.
QList<QUrl> KSTMovieLoader::findExternalSubtitleFiles() const
{
    const QUrl movieURL = m_movie.urlReference()->url();
    if (!movieURL.isLocalFile())
        return {};
    QList<QUrl> found;
    for (const QFileInfo &entry : folderEntries(QFileInfo(movieURL.toLocalFile()).path())) {
        const QUrl entryURL = QUrl::fromLocalFile(entry.filePath());
        if (!KSTUrlAdditions::nv_matchesBaseNameOfURL(entryURL, movieURL)
            || !KSTSubtitleTrack::isFileSupported(entryURL))
            continue;
        const QByteArray path = QFile::encodeName(entry.filePath());
        struct stat status;
        // stat follows links, so a link to a readable regular file counts, while folders and
        // unreadable files are skipped.
        if (::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(path.constData(), R_OK) != 0)
            continue;
        found.append(entryURL);
    }
    return found;
}

// Files that fail or yield no tracks are logged and skipped. Tracks follow the folder's listing
// order.
KSTSubtitleTrackList KSTMovieLoader::sidecarSubtitleTracks() const
{
    KSTSubtitleTrackList tracks;
    for (const QUrl &url : findExternalSubtitleFiles()) {
        KSTError error;
        const KSTSubtitleTrackList fileTracks = subtitleTracksFromSubtitleFileWithURL(url, &error);
        if (fileTracks.isEmpty()) {
            KST_LOG_WARN(KSTLogContextEncoding, &m_movie,
                         "Failed to automatically load external subtitle file “%s”: %s", qUtf8Printable(url.toString()),
                         qUtf8Printable(error.debugDescription()));
            continue;
        }
        tracks += fileTracks;
    }
    return tracks;
}

// Like loadFromURLs, the completion runs once on the main thread, with lists index-aligned to
// `urls`.
void KSTMovieLoader::loadSubtitleFiles(const QList<QUrl> &urls, SubtitleFilesCompletion completion)
{
    if (urls.isEmpty()) {
        KSTMainThread::post([completion = std::move(completion)] { completion({}, {}); });
        return;
    }
    const auto batch = std::make_shared<SubtitleFilesLoad>(urls.size(), std::move(completion));
    for (qsizetype index = 0; index < urls.size(); ++index) {
        const QUrl url = urls.at(index);
        KSTBackgroundQueues::shared().movieLoading().addOperationWithBlock([batch, url, index] {
            batch->tracks[index] = subtitleTracksFromSubtitleFileWithURL(url, &batch->errors[index]);
            batch->finishOne();
        });
    }
}

// Fails with code 1 when no reference or properties are obtained, and with code 2 when the file
// holds audio or video or no subtitle tracks. outError may be null.
KSTSubtitleTrackList KSTMovieLoader::subtitleTracksFromSubtitleFileWithURL(const QUrl &url, KSTError *outError)
{
    const KSTURLReferencePtr reference = KSTURLReference::create(KSTSubtitleTrack::canonicalFileURL(url));
    KSTError probeError;
    const std::unique_ptr<KSTMediaProperties> properties =
        reference ? KSTMediaProperties::create(reference, &probeError) : nullptr;
    if (!properties) {
        KSTError error(KSTMovieSubtitleLoadingErrorDomain, 1, KSTMovie::tr("The subtitle file could not be loaded."));
        // An empty domain means the probe recorded no error, as when no reference was created, so
        // nothing is attached.
        if (!probeError.domain().isEmpty())
            error.setUnderlyingError(probeError);
        setError(outError, error);
        return {};
    }
    KSTSubtitleTrackList tracks = properties->subtitleTracks();
    if (!properties->audioTracks().isEmpty() || !properties->videoTracks().isEmpty() || tracks.isEmpty()) {
        setError(
            outError,
            KSTError(KSTMovieSubtitleLoadingErrorDomain, 2,
                     KSTMovie::tr("The subtitle file does not contain subtitle data or contains audio/video data.")));
        return {};
    }
    // Only a single track takes its language from the filename, since one filename names one
    // language.
    if (tracks.size() == 1)
        tracks.first() = tracks.first()->overrideLanguageCodeBasedOnFilename();
    return tracks;
}

bool KSTMovieLoader::setAndSelectFirstUserAddedSubtitleTrackWithURL(const QUrl &url, KSTError *outError)
{
    const KSTSubtitleTrackList added = subtitleTracksFromSubtitleFileWithURL(url, outError);
    if (added.isEmpty())
        return false;
    setAndSelectFirstUserAddedSubtitleTracks(added);
    return true;
}

// Replaces the earlier user-added tracks, compared as equal pointers, with the new ones appended
// and the first new one selected. Example: two embedded tracks plus one earlier added track, then
// two added, give [e0, e1, n0, n1] with index 2 selected.
void KSTMovieLoader::setAndSelectFirstUserAddedSubtitleTracks(const KSTSubtitleTrackList &added)
{
    KST_ASSERT(!added.isEmpty(), "Invalid parameter not satisfying: added.count > 0");
    KSTSubtitleTrackList tracks = m_movie.subtitleTracks();
    for (const KSTSubtitleTrackPtr &earlier : m_movie.userAddedSubtitleTracks())
        tracks.removeAll(earlier);
    const quint64 firstAdded = quint64(tracks.size());
    tracks += added;
    m_movie.setUserAddedSubtitleTracks(added);
    m_movie.setSubtitleTracks(tracks);
    m_movie.setSelectedSubtitleTrackIndex(firstAdded);
}

// Stores a new snapshot operation for this movie; callers invoke it only when the movie has no
// snapshot image.
void KSTMovieLoader::makeSnapshotOperation()
{
    m_movie.setSnapshotOperation(std::make_shared<KSTMovieSnapshotOperation>(&m_movie));
}
