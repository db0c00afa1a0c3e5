#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "media/KSTFileIdentity.h"
#include "media/KSTFilePresenter.h"
#include "util/KSTArchiver.h"
#include "util/KSTUnarchiver.h"

class KSTURLReference;
using KSTURLReferencePtr = std::shared_ptr<KSTURLReference>;

// A reference to a movie file, a subtitle file or an HTTP(S) movie URL, shared by a movie, its tracks and the
// history entries made from it.
//
// A file reference keeps a file identity record (archived as "bookmarkData") so the file is found again after a
// rename or a move and across launches, and while it lives it follows its file through the process-wide file
// watcher: a rename updates `url()` and `filename` at once, a deletion drops both URL and identity and emits
// `deleted()` (and the process-wide `KSTURLReferenceNotifier::referenceDeleted`) exactly once. Watcher callbacks
// and their signals always come on the main thread.
//
// An HTTP(S) reference has no identity; it archives its URL text and comes back live from an archive.
//
// Made on any thread; the object moves itself to the main thread (its signals are emitted there). Always held by
// `std::shared_ptr` (see `create`/`decode`); the watcher holds it weakly, so the last owner may drop it on any thread.
class KSTURLReference final : public QObject,
                              public KSTCoding,
                              public KSTFilePresenter,
                              public std::enable_shared_from_this<KSTURLReference>
{
    Q_OBJECT
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)

public:
    // Resolution options, with the values of the platform's bookmark-resolution flags that callers pass around.
    enum ResolutionOption : unsigned {
        ResolveWithoutUI = 256,
        // Never mounts in any case; kept so both values the callers pass behave alike.
        ResolveWithoutMounting = 768,
    };

    // No URL gives no reference. A file URL gets an identity record and is watched; an HTTP(S) URL is held as is.
    static KSTURLReferencePtr create(const QUrl &url);

    ~KSTURLReference() override;

    // The current URL; empty while unresolved (after decoding, after a move to an unwatched folder) and after the
    // file was deleted.
    QUrl url() const;
    // The last URL the reference had, kept when the file goes away (what an error about the vanished file names);
    // empty for a decoded file reference until it is resolved.
    QUrl recordedURL() const;
    // The last path component at creation, after a move and after a resolution; kept when the file goes away.
    QString filename() const;
    void setFilename(const QString &filename);

    bool hasFileIdentity() const;
    bool isRemote() const; // an HTTP(S) reference

    // Finds the file again from the identity record. Only while the reference has no URL (asserted). On success
    // the URL and file name are set, a stale record is rewritten and the file is watched again. Without an
    // identity (never made, or dropped on deletion) fails with the file-not-found error (code 4) naming the file.
    bool resolveURLWithOptions(unsigned options, KSTError *outError);

    // Archive form: "bookmarkData" (the identity record) and "_filename"; an HTTP(S) reference writes "remoteURL"
    // instead of "bookmarkData".
    QString archiveClassName() const override { return QStringLiteral("KSTURLReference"); }
    void encodeWithCoder(KSTArchiver &coder) const override;
    // A decoded file reference is unresolved until resolveURLWithOptions(); a decoded HTTP(S) one is live.
    explicit KSTURLReference(const KSTUnarchiver &coder);
    // Whether two references name the same item by their archive form (identity record, name, remote URL).
    bool hasSameArchivedFormAs(const KSTURLReference &other) const;

    QString description() const;

Q_SIGNALS:
    void filenameChanged();
    // The referenced file was deleted. Emitted once, on the main thread.
    void deleted();

private:
    explicit KSTURLReference(const QUrl &url);

    // KSTFilePresenter, main thread.
    void presentedItemDidMove(const QString &newPath) override;
    void presentedItemWasDeleted() override;
    void presentedItemMovedOutOfSight() override;

    void updateFileIdentity();
    void setFileIdentity(std::optional<KSTFileIdentity> identity);
    void startPresenting();
    void stopPresenting();

    mutable QMutex m_mutex;
    // Guarded by m_mutex.
    QUrl m_url;
    QUrl m_recordedURL;
    QString m_filename;
    std::optional<KSTFileIdentity> m_identity;
    // m_identity's archived form, made on first use; cleared whenever m_identity changes.
    mutable QByteArray m_archivedIdentity;
    quint64 m_presenterToken = 0;
    bool m_wasDeleted = false;
};
