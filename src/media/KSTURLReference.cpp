/*
 * Keeps a reference to a movie or subtitle file and follows it on disk. A local file gets a file
 * identity and registers with the shared file watcher, which reports moves, deletions and loss of
 * sight through the `presentedItem…` methods. State is guarded by `m_mutex`, and signals are
 * emitted only after the lock is released. Archiving stores the identity bytes, the filename and,
 * for a remote URL, its text. Decoding leaves a local reference with an empty URL until
 * `resolveURLWithOptions` finds the file again through its identity.
 */
#include "media/KSTURLReference.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include "media/KSTFileWatcher.h"
#include "media/KSTURLReferenceNotifier.h"
#include "media/KSTURLTypes.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"

namespace {

// Signals of references are emitted on the main thread, where the watcher calls them.
void moveToMainThread(QObject *object)
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    if (object->thread() != mainThread)
        object->moveToThread(mainThread);
}

} // namespace

KSTURLReferencePtr KSTURLReference::create(const QUrl &url)
{
    // An empty or invalid URL gives no reference.
    if (url.isEmpty() || !url.isValid())
        return nullptr;
    // The shared pointer must own the object before `startPresenting`, since `weak_from_this` is
    // empty until then.
    KSTURLReferencePtr reference(new KSTURLReference(url));
    if (url.isLocalFile()) {
        // Locked because the helpers expect `m_mutex` held.
        QMutexLocker locker(&reference->m_mutex);
        reference->updateFileIdentity();
        reference->startPresenting();
    }
    return reference;
}

// A local path is made absolute; the filename is the last component of the given URL's path.
KSTURLReference::KSTURLReference(const QUrl &url)
    : m_url(url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url)
    , m_filename(QFileInfo(url.path()).fileName())
{
    m_recordedURL = m_url;
    moveToMainThread(this);
}

KSTURLReference::KSTURLReference(const KSTUnarchiver &coder)
    : m_filename(coder.decodeString(QStringLiteral("_filename")))
    , m_identity(KSTFileIdentity::fromBytes(coder.decodeData(QStringLiteral("bookmarkData"))))
{
    // Only an HTTP(S) URL comes back live; anything else in an untrusted archive is not followed.
    const QUrl remoteURL(coder.decodeString(QStringLiteral("remoteURL")), QUrl::StrictMode);
    if (remoteURL.isValid() && KSTURLTypes::isHTTPURL(remoteURL)) {
        m_url = remoteURL;
        m_recordedURL = m_url;
        // The identity decoded from "bookmarkData" is discarded, so a remote reference never has
        // one.
        setFileIdentity(std::nullopt);
    }
    moveToMainThread(this);
}

KSTURLReference::~KSTURLReference()
{
    QMutexLocker locker(&m_mutex);
    // Unregisters from the watcher so no report reaches a destroyed reference.
    stopPresenting();
}

QUrl KSTURLReference::url() const
{
    QMutexLocker locker(&m_mutex);
    return m_url;
}

QUrl KSTURLReference::recordedURL() const
{
    QMutexLocker locker(&m_mutex);
    return m_recordedURL;
}

QString KSTURLReference::filename() const
{
    QMutexLocker locker(&m_mutex);
    return m_filename;
}

void KSTURLReference::setFilename(const QString &filename)
{
    {
        QMutexLocker locker(&m_mutex);
        // An unchanged name emits nothing; the signal goes out after the lock is released.
        if (m_filename == filename)
            return;
        m_filename = filename;
    }
    Q_EMIT filenameChanged();
}

bool KSTURLReference::hasFileIdentity() const
{
    QMutexLocker locker(&m_mutex);
    return m_identity.has_value();
}

bool KSTURLReference::isRemote() const
{
    return KSTURLTypes::isHTTPURL(url());
}

bool KSTURLReference::resolveURLWithOptions(unsigned options, KSTError *outError)
{
    // Both option sets resolve alike: nothing is ever mounted, and an unmounted volume is simply not found.
    Q_UNUSED(options);
    KST_ASSERT(outError, "Invalid parameter not satisfying: outError != nil", false);
    QMutexLocker locker(&m_mutex);
    // Resolving applies only while the URL is empty, that is after decoding, deletion or loss of
    // sight.
    KST_ASSERT(m_url.isEmpty(), "Only try to resolve when possible", true);
    const std::optional<KSTFileIdentity::Resolution> resolution = m_identity ? m_identity->resolve() : std::nullopt;
    if (!resolution) {
        *outError = KSTError(
            KSTFileErrorDomain, KSTFileNoSuchFileError,
            QCoreApplication::translate("KSTURLReference", "The file “%1” is no longer available.").arg(m_filename));
        return false;
    }
    m_url = QUrl::fromLocalFile(resolution->path);
    m_recordedURL = m_url;
    // A stale identity is made again from the new path before watching restarts.
    if (resolution->stale)
        updateFileIdentity();
    startPresenting();
    const QString filename = QFileInfo(resolution->path).fileName();
    // A rename is detected by comparing names; the signal is emitted after unlocking.
    const bool renamed = filename != m_filename;
    m_filename = filename;
    locker.unlock();
    if (renamed)
        Q_EMIT filenameChanged();
    return true;
}

void KSTURLReference::encodeWithCoder(KSTArchiver &coder) const
{
    QMutexLocker locker(&m_mutex);
    if (m_identity) {
        // The bytes are cached in the mutable `m_archivedIdentity`, which `setFileIdentity`
        // clears, so repeated encodes reuse them.
        if (m_archivedIdentity.isEmpty())
            m_archivedIdentity = m_identity->toBytes();
        coder.encodeData(QStringLiteral("bookmarkData"), m_archivedIdentity);
    }
    coder.encodeString(QStringLiteral("_filename"), m_filename);
    // A remote URL has no identity to find it by; its text is what brings it back.
    if (!m_url.isEmpty() && !m_url.isLocalFile())
        coder.encodeString(QStringLiteral("remoteURL"), m_url.toString(QUrl::FullyEncoded));
}

bool KSTURLReference::hasSameArchivedFormAs(const KSTURLReference &other) const
{
    // Compares by encoding both references into fresh archivers. Each encode locks only its own
    // reference, one after the other.
    KSTArchiver mine;
    KSTArchiver theirs;
    encodeWithCoder(mine);
    other.encodeWithCoder(theirs);
    return mine.map() == theirs.map();
}

QString KSTURLReference::description() const
{
    QMutexLocker locker(&m_mutex);
    // Shows the URL, or the quoted filename while the URL is empty.
    return QString::asprintf("<KSTURLReference: %p ", static_cast<const void *>(this))
        + (m_url.isEmpty() ? QLatin1Char('"') + m_filename + QLatin1Char('"') : m_url.toDisplayString())
        + QLatin1Char('>');
}

void KSTURLReference::presentedItemDidMove(const QString &newPath)
{
    {
        QMutexLocker locker(&m_mutex);
        m_url = QUrl::fromLocalFile(newPath);
        m_recordedURL = m_url;
        updateFileIdentity();
    }
    // Called outside the lock; it emits only if the last path component changed.
    setFilename(QFileInfo(newPath).fileName());
}

void KSTURLReference::presentedItemWasDeleted()
{
    {
        QMutexLocker locker(&m_mutex);
        // Only the first report counts; later ones are ignored.
        if (m_wasDeleted)
            return;
        m_wasDeleted = true;
        m_presenterToken = 0; // the watcher forgot the file with this report
        m_url.clear();
        setFileIdentity(std::nullopt);
    }
    Q_EMIT deleted();
    // Both the reference's own listeners and the process-wide notifier are told.
    Q_EMIT KSTURLReferenceNotifier::shared().referenceDeleted(this);
}

void KSTURLReference::presentedItemMovedOutOfSight()
{
    QMutexLocker locker(&m_mutex);
    // Unlike deletion, the identity is kept so that the file can be resolved later, and no signal
    // is emitted.
    m_presenterToken = 0;
    m_url.clear();
}

// With m_mutex held.
void KSTURLReference::updateFileIdentity()
{
    // A remote or empty URL has no identity.
    if (!m_url.isLocalFile()) {
        setFileIdentity(std::nullopt);
        return;
    }
    QString errorText;
    setFileIdentity(KSTFileIdentity::make(m_url.toLocalFile(), &errorText));
    if (!m_identity)
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Error creating bookmark data for %s: %s",
                      qUtf8Printable(m_url.toDisplayString()), qUtf8Printable(errorText));
}

// With m_mutex held.
void KSTURLReference::setFileIdentity(std::optional<KSTFileIdentity> identity)
{
    m_identity = std::move(identity);
    m_archivedIdentity.clear();
}

// With m_mutex held.
void KSTURLReference::startPresenting()
{
    // Stopping first keeps at most one watcher registration per reference, also when restarting
    // after a move.
    stopPresenting();
    if (m_url.isLocalFile())
        m_presenterToken = KSTFileWatcher::shared().watch(m_url.toLocalFile(), weak_from_this());
}

// With m_mutex held.
void KSTURLReference::stopPresenting()
{
    if (m_presenterToken != 0)
        KSTFileWatcher::shared().stopWatching(m_presenterToken);
    // A token of 0 means not watched.
    m_presenterToken = 0;
}
