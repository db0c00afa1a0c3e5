/*
 * Holds one movie's probed facts, track choices and archive form behind one mutex, and announces
 * each change by a signal. Every setter goes through setField, which compares and stores under the
 * lock and emits after releasing it. The constructor moves the object to the main thread and hooks
 * up the reference notifier and the sleep monitor. Their handlers either mark the movie for
 * reloading or drop a deleted sidecar's subtitle tracks and re-aim the selection. Decoding
 * rebuilds the fields, re-shares equal references and folds user-added tracks back onto matching
 * subtitle tracks.
 */
#include "media/KSTMovie.h"

#include "media/KSTURLReferenceNotifier.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>

#include "media/KSTMovieUserInfoStore.h"
#include "media/KSTSystemSleepMonitor.h"
#include "media/KSTVolumeLocality.h"
#include "util/KSTError.h"

namespace {

// Written as "kst_formatVersion" in every archive; decode does not read it back.
constexpr qint64 kFormatVersion = 1;

template <class T>
bool sameValue(const T &a, const T &b)
{
    return a == b;
}

// NaN never equals itself. Without this, a duration that stays unknown would emit durationChanged
// on every setDuration(NaN); here NaN to NaN counts as no change.
template <>
bool sameValue<double>(const double &a, const double &b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// encodeObjects takes plain coding pointers. The list passed in still owns the tracks while the
// archiver reads them.
template <class Track>
std::vector<const KSTCoding *> codingList(const QList<std::shared_ptr<const Track>> &tracks)
{
    std::vector<const KSTCoding *> objects;
    objects.reserve(tracks.size());
    for (const auto &track : tracks)
        objects.push_back(track.get());
    return objects;
}

} // namespace

// Null only when KSTURLReference::create gives none.
KSTMoviePtr KSTMovie::create(const QUrl &url)
{
    KSTURLReferencePtr reference = KSTURLReference::create(url);
    if (!reference)
        return nullptr;
    return KSTMoviePtr(new KSTMovie(std::move(reference)));
}

KSTMovie::KSTMovie(KSTURLReferencePtr reference)
    : m_urlReference(std::move(reference))
    , m_userInfo(std::make_shared<KSTMovieUserInfoStore>(this))
    , m_duration(std::nan(""))
{
    // Needs a QCoreApplication. Moving a movie made on a worker thread makes the queued deletion
    // and sleep handlers run on the main thread.
    QThread *mainThread = QCoreApplication::instance()->thread();
    if (thread() != mainThread)
        moveToThread(mainThread);
    observeReferencesAndSleep();
}

KSTMovie::~KSTMovie() = default;

void KSTMovie::observeReferencesAndSleep()
{
    // The title is the reference's file name, so a rename surfaces as titleChanged without the
    // movie storing the name.
    connect(m_urlReference.get(), &KSTURLReference::filenameChanged, this, &KSTMovie::titleChanged);
    // The notifier reports every deleted reference, not only this movie's, so the handler filters
    // by identity.
    connect(&KSTURLReferenceNotifier::shared(), &KSTURLReferenceNotifier::referenceDeleted, this,
            [this](KSTURLReference *reference) { urlReferenceWasDeleted(reference); });
    connect(&KSTSystemSleepMonitor::shared(), &KSTSystemSleepMonitor::willSleep, this,
            [this] { workspaceWillSleep(); });
}

// Takes member pointers to the field and to its signal, so every property follows the same
// compare, store, emit order.
template <class T>
void KSTMovie::setField(T KSTMovie::*field, const T &value, void (KSTMovie::*changed)())
{
    {
        QMutexLocker locker(&m_mutex);
        // An equal value returns before the signal, so setting the same value again stays silent.
        if (sameValue(this->*field, value))
            return;
        this->*field = value;
    }
    // Emitted after the locker's scope ends. Otherwise a directly connected slot that calls a
    // getter on this thread would block on the non-recursive mutex.
    Q_EMIT(this->*changed)();
}

QString KSTMovie::title() const
{
    QMutexLocker locker(&m_mutex);
    return m_urlReference->filename();
}

double KSTMovie::duration() const
{
    QMutexLocker locker(&m_mutex);
    return m_duration;
}

void KSTMovie::setDuration(double seconds)
{
    setField(&KSTMovie::m_duration, seconds, &KSTMovie::durationChanged);
}

quint64 KSTMovie::contentsHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_contentsHash;
}

void KSTMovie::setContentsHash(quint64 hash)
{
    // The store learns the hash before contentsHashChanged is emitted, and even when the hash is
    // unchanged.
    m_userInfo->setContentsHash(hash);
    setField(&KSTMovie::m_contentsHash, hash, &KSTMovie::contentsHashChanged);
}

QString KSTMovie::containerFormat() const
{
    QMutexLocker locker(&m_mutex);
    return m_containerFormat;
}

void KSTMovie::setContainerFormat(const QString &format)
{
    setField(&KSTMovie::m_containerFormat, format, &KSTMovie::containerFormatChanged);
}

KSTAudioTrackList KSTMovie::audioTracks() const
{
    QMutexLocker locker(&m_mutex);
    return m_audioTracks;
}

void KSTMovie::setAudioTracks(const KSTAudioTrackList &tracks)
{
    setField(&KSTMovie::m_audioTracks, tracks, &KSTMovie::audioTracksChanged);
}

KSTVideoTrackList KSTMovie::videoTracks() const
{
    QMutexLocker locker(&m_mutex);
    return m_videoTracks;
}

void KSTMovie::setVideoTracks(const KSTVideoTrackList &tracks)
{
    setField(&KSTMovie::m_videoTracks, tracks, &KSTMovie::videoTracksChanged);
}

KSTSubtitleTrackList KSTMovie::subtitleTracks() const
{
    QMutexLocker locker(&m_mutex);
    return m_subtitleTracks;
}

void KSTMovie::setSubtitleTracks(const KSTSubtitleTrackList &tracks)
{
    setField(&KSTMovie::m_subtitleTracks, tracks, &KSTMovie::subtitleTracksChanged);
}

KSTChapterList KSTMovie::chapters() const
{
    QMutexLocker locker(&m_mutex);
    return m_chapters;
}

void KSTMovie::setChapters(const KSTChapterList &chapters)
{
    setField(&KSTMovie::m_chapters, chapters, &KSTMovie::chaptersChanged);
}

KSTSubtitleTrackList KSTMovie::userAddedSubtitleTracks() const
{
    QMutexLocker locker(&m_mutex);
    return m_userAddedSubtitleTracks;
}

void KSTMovie::setUserAddedSubtitleTracks(const KSTSubtitleTrackList &tracks)
{
    setField(&KSTMovie::m_userAddedSubtitleTracks, tracks, &KSTMovie::userAddedSubtitleTracksChanged);
}

// Chapters and userAddedSubtitleTracks are not included.
KSTTrackList KSTMovie::allTracks() const
{
    QMutexLocker locker(&m_mutex);
    KSTTrackList tracks;
    tracks.reserve(m_audioTracks.size() + m_videoTracks.size() + m_subtitleTracks.size());
    for (const auto &track : m_audioTracks)
        tracks.append(track);
    for (const auto &track : m_videoTracks)
        tracks.append(track);
    for (const auto &track : m_subtitleTracks)
        tracks.append(track);
    return tracks;
}

quint64 KSTMovie::selectedAudioTrackIndex() const
{
    QMutexLocker locker(&m_mutex);
    return m_selectedAudioTrackIndex;
}

void KSTMovie::setSelectedAudioTrackIndex(quint64 index)
{
    setField(&KSTMovie::m_selectedAudioTrackIndex, index, &KSTMovie::selectedAudioTrackIndexChanged);
}

quint64 KSTMovie::selectedVideoTrackIndex() const
{
    QMutexLocker locker(&m_mutex);
    return m_selectedVideoTrackIndex;
}

void KSTMovie::setSelectedVideoTrackIndex(quint64 index)
{
    setField(&KSTMovie::m_selectedVideoTrackIndex, index, &KSTMovie::selectedVideoTrackIndexChanged);
}

quint64 KSTMovie::selectedSubtitleTrackIndex() const
{
    QMutexLocker locker(&m_mutex);
    return m_selectedSubtitleTrackIndex;
}

void KSTMovie::setSelectedSubtitleTrackIndex(quint64 index)
{
    setField(&KSTMovie::m_selectedSubtitleTrackIndex, index, &KSTMovie::selectedSubtitleTrackIndexChanged);
}

KSTAudioTrackPtr KSTMovie::selectedAudioTrack() const
{
    QMutexLocker locker(&m_mutex);
    // Automatic is qint64's maximum, which no array size reaches, so it reads as null like any
    // index past the end.
    return m_selectedAudioTrackIndex < quint64(m_audioTracks.size()) ? m_audioTracks.at(m_selectedAudioTrackIndex)
                                                                     : nullptr;
}

KSTVideoTrackPtr KSTMovie::selectedVideoTrack() const
{
    QMutexLocker locker(&m_mutex);
    return m_selectedVideoTrackIndex < quint64(m_videoTracks.size()) ? m_videoTracks.at(m_selectedVideoTrackIndex)
                                                                     : nullptr;
}

KSTSubtitleTrackPtr KSTMovie::selectedSubtitleTrack() const
{
    QMutexLocker locker(&m_mutex);
    return m_selectedSubtitleTrackIndex < quint64(m_subtitleTracks.size())
        ? m_subtitleTracks.at(m_selectedSubtitleTrackIndex)
        : nullptr;
}

void KSTMovie::resetOutOfRangeTrackIndexes()
{
    // An index is outside when it is explicit and not below the count. With 3 audio tracks, index
    // 5 becomes automatic and index 2 stays.
    auto outside = [](quint64 index, qsizetype count) {
        return index != KSTMovieTrackIndexAutomatic && index >= quint64(count);
    };
    bool audio = false;
    bool video = false;
    bool subtitles = false;
    {
        QMutexLocker locker(&m_mutex);
        if ((audio = outside(m_selectedAudioTrackIndex, m_audioTracks.size())))
            m_selectedAudioTrackIndex = KSTMovieTrackIndexAutomatic;
        if ((video = outside(m_selectedVideoTrackIndex, m_videoTracks.size())))
            m_selectedVideoTrackIndex = KSTMovieTrackIndexAutomatic;
        // Off is exempt; treating it as outside would turn it into automatic choice.
        if ((subtitles = m_selectedSubtitleTrackIndex != KSTMovieSubtitleTrackIndexOff
                 && outside(m_selectedSubtitleTrackIndex, m_subtitleTracks.size())))
            m_selectedSubtitleTrackIndex = KSTMovieTrackIndexAutomatic;
    }
    // Sent after the lock is released, one signal for each index that actually changed.
    if (audio)
        Q_EMIT selectedAudioTrackIndexChanged();
    if (video)
        Q_EMIT selectedVideoTrackIndexChanged();
    if (subtitles)
        Q_EMIT selectedSubtitleTrackIndexChanged();
}

bool KSTMovie::needsReload() const
{
    QMutexLocker locker(&m_mutex);
    return m_needsReload;
}

void KSTMovie::setNeedsReload(bool needsReload)
{
    setField(&KSTMovie::m_needsReload, needsReload, &KSTMovie::needsReloadChanged);
}

QString KSTMovie::parseLog() const
{
    QMutexLocker locker(&m_mutex);
    return m_parseLog;
}

void KSTMovie::setParseLog(const QString &log)
{
    setField(&KSTMovie::m_parseLog, log, &KSTMovie::parseLogChanged);
}

KSTSnapshotImagePtr KSTMovie::snapshotImage() const
{
    QMutexLocker locker(&m_mutex);
    return m_snapshotImage;
}

void KSTMovie::setSnapshotImage(const KSTSnapshotImagePtr &image)
{
    setField(&KSTMovie::m_snapshotImage, image, &KSTMovie::snapshotImageChanged);
}

std::shared_ptr<KSTOperation> KSTMovie::snapshotOperation() const
{
    QMutexLocker locker(&m_mutex);
    return m_snapshotOperation;
}

void KSTMovie::setSnapshotOperation(const std::shared_ptr<KSTOperation> &operation)
{
    setField(&KSTMovie::m_snapshotOperation, operation, &KSTMovie::snapshotOperationChanged);
}

QString KSTMovie::description() const
{
    return QString::asprintf("KSTMovie(%p) ", static_cast<const void *>(this)) + title();
}

void KSTMovie::urlReferenceWasDeleted(KSTURLReference *reference)
{
    // Losing the movie's own file leaves tracks and selection as they are; only needsReload is
    // set.
    if (reference == m_urlReference.get()) {
        setNeedsReload(true);
        return;
    }
    bool selectionChanged = false;
    {
        QMutexLocker locker(&m_mutex);
        KSTSubtitleTrackList kept;
        quint64 removedBeforeSelection = 0;
        bool selectionRemoved = false;
        // One pass keeps other containers' tracks in order and counts the removed tracks that sat
        // before the selection. For example, take tracks [movie, sidecar, sidecar, movie] with
        // index 3 selected: deleting the sidecar leaves two tracks and index 3 − 2 = 1, still the
        // same track. Had index 1 been selected, it would become automatic.
        for (qsizetype index = 0; index < m_subtitleTracks.size(); ++index) {
            const KSTSubtitleTrackPtr &track = m_subtitleTracks.at(index);
            if (track->container().get() != reference) {
                kept.append(track);
                continue;
            }
            if (quint64(index) == m_selectedSubtitleTrackIndex)
                selectionRemoved = true;
            else if (quint64(index) < m_selectedSubtitleTrackIndex)
                ++removedBeforeSelection;
        }
        // Nothing belonged to this reference, so no state changed and no signal is sent.
        if (kept.size() == m_subtitleTracks.size())
            return;
        m_subtitleTracks = kept;
        // An explicit index keeps naming the same track: shifted past the removed ones, or automatic when its own
        // track went away. Automatic choice and "off" lie far beyond any array and stay as they are.
        const quint64 selection = m_selectedSubtitleTrackIndex;
        // Needed because automatic and off exceed every index. Every removed track would count as
        // lying before them, and the subtraction would move them off their values.
        const bool explicitChoice =
            selection != KSTMovieTrackIndexAutomatic && selection != KSTMovieSubtitleTrackIndexOff;
        if (selectionRemoved)
            m_selectedSubtitleTrackIndex = KSTMovieTrackIndexAutomatic;
        else if (explicitChoice)
            m_selectedSubtitleTrackIndex -= removedBeforeSelection;
        selectionChanged = m_selectedSubtitleTrackIndex != selection;
    }
    // The track signal goes first, so a slot handling the selection already sees the shortened
    // array.
    Q_EMIT subtitleTracksChanged();
    if (selectionChanged)
        Q_EMIT selectedSubtitleTrackIndexChanged();
}

void KSTMovie::workspaceWillSleep()
{
    // Starts with the movie's own reference and adds each distinct track container, so embedded
    // tracks sharing that reference are checked once.
    QList<KSTURLReference *> references{m_urlReference.get()};
    for (const KSTTrackPtr &track : allTracks()) {
        if (track->container() && !references.contains(track->container().get()))
            references.append(track->container().get());
    }
    for (KSTURLReference *reference : std::as_const(references)) {
        // One non-local reference is enough: the movie is marked once and the scan stops.
        if (!KSTVolumeLocality::isLocal(reference->url())) {
            setNeedsReload(true);
            return;
        }
    }
}

void KSTMovie::encodeWithCoder(KSTArchiver &coder) const
{
    // Held for the whole encoding, so the archive is one consistent snapshot of the fields even
    // while other threads set them.
    QMutexLocker locker(&m_mutex);
    coder.encodeObject(QStringLiteral("URLReference"), m_urlReference.get());
    // Unsigned values are stored as qint64 and cast back in decode, so a hash above qint64's
    // maximum round-trips through a negative integer.
    coder.encodeInteger(QStringLiteral("contentsHash"), qint64(m_contentsHash));
    coder.encodeObject(QStringLiteral("kst_snapshotImage"), m_snapshotImage.get());
    coder.encodeDouble(QStringLiteral("duration"), m_duration);
    // A null string is left out, while an empty non-null one is written.
    if (!m_containerFormat.isNull())
        coder.encodeString(QStringLiteral("containerFormat"), m_containerFormat);
    coder.encodeObjects(QStringLiteral("audioTracks"), codingList(m_audioTracks));
    coder.encodeObjects(QStringLiteral("videoTracks"), codingList(m_videoTracks));
    coder.encodeObjects(QStringLiteral("subtitleTracks"), codingList(m_subtitleTracks));
    coder.encodeObjects(QStringLiteral("chapters"), codingList(m_chapters));
    coder.encodeInteger(QStringLiteral("selectedAudioTrackIndex"), qint64(m_selectedAudioTrackIndex));
    coder.encodeInteger(QStringLiteral("selectedVideoTrackIndex"), qint64(m_selectedVideoTrackIndex));
    coder.encodeInteger(QStringLiteral("selectedSubtitleTrackIndex"), qint64(m_selectedSubtitleTrackIndex));
    if (!m_parseLog.isNull())
        coder.encodeString(QStringLiteral("parseLog"), m_parseLog);
    coder.encodeObjects(QStringLiteral("userAddedSubtitleTracks"), codingList(m_userAddedSubtitleTracks));
    coder.encodeInteger(QStringLiteral("kst_formatVersion"), kFormatVersion);
}

// Decoded references are separate objects; equal ones are made one again, so a movie's embedded tracks share the
// movie's reference and a sidecar file's tracks share theirs (deletion and resolution act on them by identity).
void KSTMovie::shareContainers(KSTTrack &track, QList<KSTURLReferencePtr> &known) const
{
    KSTURLReferencePtr &container = track.m_fields.container;
    if (!container)
        return;
    for (const KSTURLReferencePtr &reference : std::as_const(known)) {
        // The first known reference with the same archived form replaces this container. A form
        // not yet seen is appended so later tracks can share it.
        if (reference->hasSameArchivedFormAs(*container)) {
            container = reference;
            return;
        }
    }
    known.append(container);
}

std::unique_ptr<KSTMovie> KSTMovie::decode(const KSTUnarchiver &coder)
{
    // Also called here, so decoding does not depend on the static registration having run.
    registerArchiveClasses();
    KSTURLReferencePtr reference = coder.decodeObject<KSTURLReference>(QStringLiteral("URLReference"));
    if (!reference)
        return nullptr;
    // Goes through the private constructor, so the movie starts with needsReload true and on the
    // main thread.
    std::unique_ptr<KSTMovie> movie(new KSTMovie(reference));
    // Seeded with the movie's reference, so embedded tracks whose container archives the same way
    // share it.
    QList<KSTURLReferencePtr> known{reference};
    // The null pointer only carries the track type and is never dereferenced. Each track passes
    // through shareContainers before it is stored as const.
    auto decodeTracks = [&](const QString &key, auto *typeTag) {
        using Track = std::remove_pointer_t<decltype(typeTag)>;
        QList<std::shared_ptr<const Track>> tracks;
        for (auto &track : coder.decodeObjects<Track>(key)) {
            movie->shareContainers(*track, known);
            tracks.append(std::move(track));
        }
        return tracks;
    };
    // Fields are written directly, not through the setters: the movie is not yet shared, so no
    // signal fires. Only the user-info store is told the hash.
    movie->m_contentsHash = quint64(coder.decodeInteger(QStringLiteral("contentsHash")));
    movie->m_userInfo->setContentsHash(movie->m_contentsHash);
    movie->m_snapshotImage = coder.decodeObject<KSTSnapshotImage>(QStringLiteral("kst_snapshotImage"));
    movie->m_duration = coder.decodeDouble(QStringLiteral("duration"));
    movie->m_containerFormat = coder.decodeString(QStringLiteral("containerFormat"));
    movie->m_audioTracks = decodeTracks(QStringLiteral("audioTracks"), static_cast<KSTAudioTrack *>(nullptr));
    movie->m_videoTracks = decodeTracks(QStringLiteral("videoTracks"), static_cast<KSTVideoTrack *>(nullptr));
    movie->m_subtitleTracks = decodeTracks(QStringLiteral("subtitleTracks"), static_cast<KSTSubtitleTrack *>(nullptr));
    // Chapters are appended as decoded, without reference sharing.
    for (auto &chapter : coder.decodeObjects<KSTChapter>(QStringLiteral("chapters")))
        movie->m_chapters.append(std::move(chapter));
    movie->m_selectedAudioTrackIndex = quint64(coder.decodeInteger(QStringLiteral("selectedAudioTrackIndex")));
    movie->m_selectedVideoTrackIndex = quint64(coder.decodeInteger(QStringLiteral("selectedVideoTrackIndex")));
    movie->m_selectedSubtitleTrackIndex = quint64(coder.decodeInteger(QStringLiteral("selectedSubtitleTrackIndex")));
    movie->m_parseLog = coder.decodeString(QStringLiteral("parseLog"));
    // Also decoded through decodeTracks, so their containers join the shared references.
    movie->m_userAddedSubtitleTracks =
        decodeTracks(QStringLiteral("userAddedSubtitleTracks"), static_cast<KSTSubtitleTrack *>(nullptr));
    // Each archived occurrence decodes as an object of its own, but a user-added track is one of the subtitle
    // tracks: replacing it and serving it find it among them by identity.
    for (KSTSubtitleTrackPtr &added : movie->m_userAddedSubtitleTracks) {
        // Compares full archived bytes. The first identical subtitle track replaces the added one,
        // and an unmatched added track stays a separate object.
        const QByteArray form = KSTArchiver::archivedData(*added);
        for (const KSTSubtitleTrackPtr &track : std::as_const(movie->m_subtitleTracks)) {
            if (KSTArchiver::archivedData(*track) == form) {
                added = track;
                break;
            }
        }
    }
    return movie;
}

QByteArray KSTMovie::archivedData() const
{
    return KSTArchiver::archivedData(*this);
}

KSTMoviePtr KSTMovie::fromArchivedData(const QByteArray &data, KSTError *error)
{
    registerArchiveClasses();
    std::unique_ptr<KSTMovie> movie = KSTUnarchiver::unarchivedObject<KSTMovie>(data, error);
    // A failure that left the error's domain empty gets a corrupt-file error. An error the
    // unarchiver set is kept, and a null error pointer is allowed.
    if (!movie && error && error->domain().isEmpty())
        *error = KSTError(KSTFileErrorDomain, KSTFileReadCorruptFileError,
                          QCoreApplication::translate(
                              "KSTMovie", "The data couldn’t be read because it isn’t in the correct format."));
    return KSTMoviePtr(std::move(movie));
}

// Registered when the library is loaded as well, so an archive holding movies decodes them without a set-up step.
[[maybe_unused]] static const bool archiveClassesRegistered = (KSTMovie::registerArchiveClasses(), true);

void KSTMovie::registerArchiveClasses()
{
    // Track classes are registered on every call, before the once-only movie registration.
    KSTTrack::registerArchiveClasses();
    static std::once_flag once;
    // call_once registers the "KSTMovie" decoder once, even when the static initializer and decode
    // or fromArchivedData run on different threads.
    std::call_once(once, [] {
        KSTUnarchiver::registerClass(
            QStringLiteral("KSTMovie"),
            [](const KSTUnarchiver &coder) -> std::unique_ptr<KSTCoding> { return decode(coder); });
    });
}
