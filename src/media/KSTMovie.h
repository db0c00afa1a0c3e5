#pragma once

#include <QCborMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <limits>
#include <memory>

#include "media/KSTAudioTrack.h"
#include "media/KSTChapter.h"
#include "media/KSTSnapshotImage.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLReference.h"
#include "media/KSTVideoTrack.h"
#include "util/KSTArchiver.h"
#include "util/KSTOperation.h"
#include "util/KSTUnarchiver.h"

class KSTError;
class KSTMovieUserInfoStore;

// Track index conventions of the selected-track indexes. An explicit index 0…count−1 names the track at that
// index of its array.
// Automatic choice: no explicit choice, the consumer decides.
inline constexpr quint64 KSTMovieTrackIndexAutomatic = quint64(std::numeric_limits<qint64>::max());
// Subtitles off (subtitle index only).
inline constexpr quint64 KSTMovieSubtitleTrackIndexOff = 0xD15AB1ED;
// Automatic choice as kept inside an index set, which cannot hold the value above.
inline constexpr quint64 KSTMovieTrackIndexAutomaticInIndexSet = KSTMovieTrackIndexAutomatic - 1;
// The contents hash of a movie that was never read; such a movie has no user-data file.
inline constexpr quint64 KSTMovieContentsHashUnknown = quint64(std::numeric_limits<qint64>::max());

class KSTMovie;
using KSTMoviePtr = std::shared_ptr<KSTMovie>;
// Two pointers, neither into itself: lists of movies shift their items with memmove rather than one move at a time.
Q_DECLARE_TYPEINFO(KSTMoviePtr, Q_RELOCATABLE_TYPE);

// One playable item (a movie file, an EyeTV recording, a VOB file or an HTTP(S) movie URL): its reference, what
// the probe found, the user's track choices, a snapshot, the probe's raw output, and the watched progress kept in
// the per-movie user data.
//
// Every property announces its changes on the thread that makes the change; `title` also announces when the
// reference's file name changes. Fields are guarded by the movie's own mutex, so single reads and writes are safe
// from any thread. Made on any thread and moved to the main thread (its handlers for deleted files and system
// sleep run there). Held by `std::shared_ptr`.
class KSTMovie final : public QObject, public KSTCoding
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(quint64 contentsHash READ contentsHash WRITE setContentsHash NOTIFY contentsHashChanged)
    Q_PROPERTY(QString containerFormat READ containerFormat WRITE setContainerFormat NOTIFY containerFormatChanged)
    Q_PROPERTY(KSTAudioTrackList audioTracks READ audioTracks WRITE setAudioTracks NOTIFY audioTracksChanged)
    Q_PROPERTY(KSTVideoTrackList videoTracks READ videoTracks WRITE setVideoTracks NOTIFY videoTracksChanged)
    Q_PROPERTY(
        KSTSubtitleTrackList subtitleTracks READ subtitleTracks WRITE setSubtitleTracks NOTIFY subtitleTracksChanged)
    Q_PROPERTY(KSTChapterList chapters READ chapters WRITE setChapters NOTIFY chaptersChanged)
    Q_PROPERTY(KSTSubtitleTrackList userAddedSubtitleTracks READ userAddedSubtitleTracks WRITE
                   setUserAddedSubtitleTracks NOTIFY userAddedSubtitleTracksChanged)
    Q_PROPERTY(quint64 selectedAudioTrackIndex READ selectedAudioTrackIndex WRITE setSelectedAudioTrackIndex NOTIFY
                   selectedAudioTrackIndexChanged)
    Q_PROPERTY(quint64 selectedVideoTrackIndex READ selectedVideoTrackIndex WRITE setSelectedVideoTrackIndex NOTIFY
                   selectedVideoTrackIndexChanged)
    Q_PROPERTY(quint64 selectedSubtitleTrackIndex READ selectedSubtitleTrackIndex WRITE setSelectedSubtitleTrackIndex
                   NOTIFY selectedSubtitleTrackIndexChanged)
    Q_PROPERTY(bool needsReload READ needsReload WRITE setNeedsReload NOTIFY needsReloadChanged)
    Q_PROPERTY(QString parseLog READ parseLog WRITE setParseLog NOTIFY parseLogChanged)
    Q_PROPERTY(KSTSnapshotImagePtr snapshotImage READ snapshotImage WRITE setSnapshotImage NOTIFY snapshotImageChanged)
    Q_PROPERTY(std::shared_ptr<KSTOperation> snapshotOperation READ snapshotOperation WRITE setSnapshotOperation NOTIFY
                   snapshotOperationChanged)
    // Per-movie user data.
    Q_PROPERTY(QVariantMap userInfo READ userInfo WRITE setUserInfo NOTIFY userInfoChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(double relativeProgress READ relativeProgress WRITE setRelativeProgress NOTIFY relativeProgressChanged)
    Q_PROPERTY(bool watched READ isWatched NOTIFY watchedChanged)
    Q_PROPERTY(bool unwatched READ isUnwatched NOTIFY unwatchedChanged)

public:
    // A new movie: duration NaN, contents hash unknown, indexes automatic, needsReload true. No URL gives null.
    // Probes nothing.
    static KSTMoviePtr create(const QUrl &url);
    ~KSTMovie() override;

    const KSTURLReferencePtr &urlReference() const { return m_urlReference; }
    // The reference's file name.
    QString title() const;

    double duration() const;
    void setDuration(double seconds);
    quint64 contentsHash() const;
    void setContentsHash(quint64 hash);
    QString containerFormat() const;
    void setContainerFormat(const QString &format);
    KSTAudioTrackList audioTracks() const;
    void setAudioTracks(const KSTAudioTrackList &tracks);
    KSTVideoTrackList videoTracks() const;
    void setVideoTracks(const KSTVideoTrackList &tracks);
    KSTSubtitleTrackList subtitleTracks() const;
    void setSubtitleTracks(const KSTSubtitleTrackList &tracks);
    KSTChapterList chapters() const;
    void setChapters(const KSTChapterList &chapters);
    // The tracks of the subtitle file the user added last; kept when a reload or a deletion drops them from
    // `subtitleTracks`.
    KSTSubtitleTrackList userAddedSubtitleTracks() const;
    void setUserAddedSubtitleTracks(const KSTSubtitleTrackList &tracks);
    // Audio, then video, then subtitle tracks.
    KSTTrackList allTracks() const;

    quint64 selectedAudioTrackIndex() const;
    void setSelectedAudioTrackIndex(quint64 index);
    quint64 selectedVideoTrackIndex() const;
    void setSelectedVideoTrackIndex(quint64 index);
    quint64 selectedSubtitleTrackIndex() const;
    void setSelectedSubtitleTrackIndex(quint64 index);
    // The explicitly selected track, or null for automatic choice, subtitles off, or an index outside its array.
    KSTAudioTrackPtr selectedAudioTrack() const;
    KSTVideoTrackPtr selectedVideoTrack() const;
    KSTSubtitleTrackPtr selectedSubtitleTrack() const;
    // Turns every explicit index that lies outside its array into automatic choice (off stays off). Called after
    // new track arrays were taken, so no consumer ever reads outside an array.
    void resetOutOfRangeTrackIndexes();

    bool needsReload() const;
    void setNeedsReload(bool needsReload);
    QString parseLog() const;
    void setParseLog(const QString &log);
    KSTSnapshotImagePtr snapshotImage() const;
    void setSnapshotImage(const KSTSnapshotImagePtr &image);

    // "KSTMovie(0x…) <title>"
    QString description() const;

    // The latest snapshot operation made for this movie (the loader makes it, the window's queue runs it).
    std::shared_ptr<KSTOperation> snapshotOperation() const;
    void setSnapshotOperation(const std::shared_ptr<KSTOperation> &operation);

    // Archive form (keys in this order): "URLReference", "contentsHash", "kst_snapshotImage", "duration",
    // "containerFormat", "audioTracks", "videoTracks", "subtitleTracks", "chapters", the three selected indexes,
    // "parseLog", "userAddedSubtitleTracks", "kst_formatVersion". Not archived: needsReload, the snapshot
    // operation, the progress group.
    QString archiveClassName() const override { return QStringLiteral("KSTMovie"); }
    void encodeWithCoder(KSTArchiver &coder) const override;
    // Reads the fields of an archive (missing or mistyped values read as 0, none or 0.0; equal references are
    // shared again); the decoded movie needs reloading. Resolving its references is the loader's job.
    // Null for an archive without a reference. Registered with the unarchiver as "KSTMovie".
    static std::unique_ptr<KSTMovie> decode(const KSTUnarchiver &coder);
    // The movie as a whole archive, and back; truncated or malformed bytes give null and a file error (259).
    QByteArray archivedData() const;
    static KSTMoviePtr fromArchivedData(const QByteArray &data, KSTError *error);
    // Registers the movie, track, chapter, reference and snapshot classes with the unarchiver (idempotent; also
    // done when the program starts).
    static void registerArchiveClasses();

    // Per-movie user data, kept by KSTMovieUserInfoStore under the movie's contents hash. Read on first use,
    // written by KSTMovieUserInfoLibrary's one writer; a movie with an unknown contents hash keeps its data in memory.
    // The hash covers only the first 100 KiB of the file, so two files that share them share one user-data file.
    QString keyForUserInfoPersistence() const; // "%lX" of the contents hash; empty while unknown
    QUrl userInfoURL() const;                  // empty while the hash is unknown or the library has no folder

    QVariantMap userInfo() const;
    void setUserInfo(const QVariantMap &userInfo);
    double progress() const; // seconds; 0 without data
    void setProgress(double seconds);
    double relativeProgress() const; // progress / duration; NaN while the duration is unknown
    void setRelativeProgress(double fraction);
    bool isWatched() const;   // relative progress ≥ 0.99
    bool isUnwatched() const; // relative progress ≤ 0.01
    void markWatched();
    void markUnwatched();

Q_SIGNALS:
    void titleChanged();
    void durationChanged();
    void contentsHashChanged();
    void containerFormatChanged();
    void audioTracksChanged();
    void videoTracksChanged();
    void subtitleTracksChanged();
    void chaptersChanged();
    void userAddedSubtitleTracksChanged();
    void selectedAudioTrackIndexChanged();
    void selectedVideoTrackIndexChanged();
    void selectedSubtitleTrackIndexChanged();
    void needsReloadChanged();
    void parseLogChanged();
    void snapshotImageChanged();
    void snapshotOperationChanged();
    void userInfoChanged();
    void progressChanged();
    void relativeProgressChanged();
    void watchedChanged();
    void unwatchedChanged();

private:
    explicit KSTMovie(KSTURLReferencePtr reference);

    void observeReferencesAndSleep();
    void urlReferenceWasDeleted(KSTURLReference *reference);
    void workspaceWillSleep();

    template <class T>
    void setField(T KSTMovie::*field, const T &value, void (KSTMovie::*changed)());
    void shareContainers(KSTTrack &track, QList<KSTURLReferencePtr> &known) const;

    const KSTURLReferencePtr m_urlReference;
    const std::shared_ptr<KSTMovieUserInfoStore> m_userInfo;

    mutable QMutex m_mutex;
    // Guarded by m_mutex.
    double m_duration;
    quint64 m_contentsHash = KSTMovieContentsHashUnknown;
    QString m_containerFormat;
    KSTAudioTrackList m_audioTracks;
    KSTVideoTrackList m_videoTracks;
    KSTSubtitleTrackList m_subtitleTracks;
    KSTChapterList m_chapters;
    KSTSubtitleTrackList m_userAddedSubtitleTracks;
    quint64 m_selectedAudioTrackIndex = KSTMovieTrackIndexAutomatic;
    quint64 m_selectedVideoTrackIndex = KSTMovieTrackIndexAutomatic;
    quint64 m_selectedSubtitleTrackIndex = KSTMovieTrackIndexAutomatic;
    bool m_needsReload = true;
    QString m_parseLog;
    KSTSnapshotImagePtr m_snapshotImage;
    std::shared_ptr<KSTOperation> m_snapshotOperation;
};
