#pragma once

#include "media/KSTMovie.h"

#include <QLatin1StringView>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class KSTError;
class KSTMediaProperties;
class KSTUserDefaults;

// The user-info key of a loading error's probe log, which problem reports include.
inline constexpr QLatin1StringView KSTMovieLoadingLogKey{"KSTMovieLoadingLogKey"};

// How a movie gets its facts: batch loading, a single load, restoring after decoding, sidecar and user-added
// subtitle files, EyeTV recording packages, and the snapshot operation.
//
// A loader works on one movie and lives for one call; it holds a reference, so the movie must outlive it. The
// single-movie operations run on the calling thread (a load blocks it up to the probe's time-out); the movie is
// announced from there, as the batch workers do before they hand their movies to the main thread. The main thread
// never probes: it hands movies and subtitle files to the batch operations and takes their results.
class KSTMovieLoader final
{
public:
    explicit KSTMovieLoader(KSTMovie &movie)
        : m_movie(movie)
    {
    }

    // A file URL whose extension is a movie type.
    static bool isValidMovieURL(const QUrl &url);
    // Called exactly once on the main thread: the loaded movies in the order of their expanded URLs, and the
    // errors of the others in the order they occurred.
    using LoadCompletion = std::function<void(const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors)>;
    // Expands folders one level (on the calling thread), then loads every movie on the process's movie loading
    // queue (KSTBackgroundQueues: as wide as the machine, shared by all batches), and hands the movies to the main
    // thread. The default track rules read `defaults`, which must outlive the batch.
    static void loadFromURLs(const QList<QUrl> &urls, KSTUserDefaults &defaults, LoadCompletion completion);
    // The URLs a batch loads: movies and non-file URLs as given; a folder's movie entries in listing order
    // (AppleDouble "._" companions skipped); a folder without entries, or anything else, as given.
    static QList<QUrl> expandedMovieURLs(const QList<QUrl> &urls);

    // Resolves the references (mounting allowed), probes, checks and takes the facts, and applies the default
    // track rules of `defaults` (which remember the languages met there); blocks the calling thread up to the
    // probe's time-out. On failure the movie keeps its earlier facts (apart from a first parse log) and `outError`
    // (required) is set; on success needsReload is cleared.
    bool loadWithError(KSTUserDefaults &defaults, KSTError *outError);
    // After decoding: resolves the references without mounting; the movie needs no reload (and is not probed)
    // when its own file is still there. Makes a snapshot operation when the archive held no image.
    void restoreAfterDecoding();
    // Called exactly once on the main thread: for each subtitle file, in the order of the URLs, its tracks (none
    // when it could not be read) and the error that says why (empty when it was read).
    using SubtitleFilesCompletion =
        std::function<void(const QList<KSTSubtitleTrackList> &tracks, const QList<KSTError> &errors)>;
    // Probes the subtitle files on the movie loading queue, side by side, and hands their tracks to the main
    // thread, which then attaches them (setAndSelectFirstUserAddedSubtitleTracks).
    static void loadSubtitleFiles(const QList<QUrl> &urls, SubtitleFilesCompletion completion);
    // Replaces the user-added subtitle tracks with those of the file and selects the first of them; blocks the
    // calling thread up to the probe's time-out (the main thread uses loadSubtitleFiles). On failure nothing
    // changes and `outError` (optional) is set.
    bool setAndSelectFirstUserAddedSubtitleTrackWithURL(const QUrl &url, KSTError *outError = nullptr);
    // Replaces the user-added subtitle tracks with `tracks` (one file's, as loadSubtitleFiles reads them; not
    // empty) and selects the first of them.
    void setAndSelectFirstUserAddedSubtitleTracks(const KSTSubtitleTrackList &tracks);
    // A new snapshot operation replaces the movie's current one (which is not cancelled). The player window runs it.
    void makeSnapshotOperation();

private:
    bool resolveURLReferenceWithMounting(bool mounting, KSTError *outError);
    bool readWithError(KSTUserDefaults &defaults, KSTError *outError);
    std::unique_ptr<KSTMediaProperties> mediaPropertiesFromEyeTVRecordingWithError(KSTError *outError);
    QList<QUrl> findExternalSubtitleFiles() const;
    KSTSubtitleTrackList sidecarSubtitleTracks() const;
    static KSTSubtitleTrackList subtitleTracksFromSubtitleFileWithURL(const QUrl &url, KSTError *outError);
    KSTError loadingErrorWithCode(int code, const QString &message) const;

    KSTMovie &m_movie;
};
