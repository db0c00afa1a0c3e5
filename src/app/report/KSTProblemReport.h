#pragma once

#include "media/KSTMovie.h"
#include "util/KSTError.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KSTDiscoveryManager;
class KSTMoviePlayer;
class KSTProcess;
class KSTRemoteDevice;
class KSTUserDefaults;

// One problem report: what the user typed, the diagnostic text gathered about the machine, the receivers, the
// installed versions and the movie, the recent log, and an optional ten-second fragment of the movie cut with
// ffmpeg. Builds the upload body, an XML property list.
//
// Owned by the report window's controller, one per opening of the window. Owns the fragment's ffmpeg run and
// its temporary folder: destroying the report ends the run (no completion follows) and removes the folder.
// Main thread only.
class KSTProblemReport final : public QObject
{
    Q_OBJECT

public:
    // What the report reads about the machine and the application, gathered once where the report is made.
    struct Environment
    {
        // Both may be null; their full `availableDevices` are listed.
        QPointer<KSTDiscoveryManager> airplayManager;
        QPointer<KSTDiscoveryManager> castManager;
        // Free bytes on the file system holding "/"; none when unreadable.
        std::function<std::optional<quint64>()> availableDiskspace;
        QString cpuinfoPath = QStringLiteral("/proc/cpuinfo");
        // The stored version history, invalid when none is stored.
        QVariant versionHistory;
        QString shortVersion;
        QString bundleVersion;
        // The operating system's version; empty leaves it out of the body.
        QString systemVersion;
        // How long ffmpeg may take to cut the fragment.
        std::chrono::milliseconds fragmentTimeout = std::chrono::seconds(60);

        // The machine's free space, /proc/cpuinfo, QSysInfo's product version, this build's versions and the
        // version history stored in `defaults`.
        static Environment current(const KSTUserDefaults &defaults, KSTDiscoveryManager *airplayManager,
                                   KSTDiscoveryManager *castManager);
    };

    // Called exactly once with the body and its content type; an empty body means it could not be serialised.
    using BodyCompletion = std::function<void(const QByteArray &body, const QString &contentType)>;

    explicit KSTProblemReport(Environment environment, QObject *parent = nullptr);
    ~KSTProblemReport() override;

    // What the user edits. Name and e-mail go only with a wanted reply, the e-mail only with an "@".
    const QString &userComment() const { return m_userComment; }
    void setUserComment(const QString &text) { m_userComment = text; }
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QString &email() const { return m_email; }
    void setEmail(const QString &email) { m_email = email; }
    bool userWantsReply() const { return m_userWantsReply; }
    void setUserWantsReply(bool wantsReply) { m_userWantsReply = wantsReply; }
    // The diagnostic text and the log.
    bool includeDiagnostics() const { return m_includeDiagnostics; }
    void setIncludeDiagnostics(bool include) { m_includeDiagnostics = include; }
    // Cleared by `generateDiagnosticInfo`: the user ticks it.
    bool includeFragment() const { return m_includeFragment; }
    void setIncludeFragment(bool include) { m_includeFragment = include; }

    // The movie and receiver of the current player window, read from it at this moment.
    void setPlayer(const KSTMoviePlayer *player);
    void setMovie(KSTMoviePtr movie) { m_movie = std::move(movie); }
    void setSelectedDevice(std::shared_ptr<KSTRemoteDevice> device) { m_selectedDevice = std::move(device); }
    const KSTMoviePtr &movie() const { return m_movie; }
    void setLog(std::optional<QString> log) { m_log = std::move(log); }
    const std::optional<QString> &log() const { return m_log; }
    void setReportError(std::optional<KSTError> error) { m_reportError = std::move(error); }
    const std::optional<KSTError> &reportError() const { return m_reportError; }

    // Clears `includeFragment` and builds the diagnostic text. Once per report.
    void generateDiagnosticInfo();
    const QString &diagnosticInfo() const { return m_diagnosticInfo; }

    // A fragment can be cut: the movie is a loaded local file.
    bool canGenerateFragment() const;
    // Starts cutting the fragment (only when `canGenerateFragment`, at most once). `completion` gets the
    // fragment's size in bytes, on the main thread, exactly once, unless the report goes first. It must not
    // destroy the report: a body waiting for the fragment is built after it.
    void generateVideoFragment(std::function<void(quint64 size)> completion);
    // No fragment will be made: `includeFragment` is cleared so that no body waits for one.
    void disableFragment() { m_includeFragment = false; }
    bool isGeneratingFragment() const { return m_generatingFragment; }

    // The fragment file's extension: the movie's own when it is one of "mov", "mkv", "m4v", "mp4", "avi"
    // (case matters), else "mkv".
    static QString preferredExtensionForMovie(const KSTMovie &movie);

    // Builds the upload body: at once, or when a fragment that is being cut is ready. `anonymously` leaves
    // name and e-mail out whatever the user chose. A body asked for while another waits replaces it (the
    // replaced one is never called).
    void generateReportData(bool anonymously, BodyCompletion completion);
    // Drops a body builder waiting for the fragment; it is never called.
    void cancelPendingReportData() { m_pendingBody = nullptr; }

    static QString contentType() { return QStringLiteral("application/plist+xml"); }

private:
    QVariantMap bodyDictionary(bool anonymously) const;
    void finishBody(QVariantMap dictionary, const BodyCompletion &completion) const;
    void fragmentDidEnd(const std::optional<QByteArray> &standardError);

    const Environment m_environment;
    QString m_userComment;
    QString m_name;
    QString m_email;
    bool m_userWantsReply = true;
    bool m_includeDiagnostics = true;
    bool m_includeFragment = false;
    KSTMoviePtr m_movie;
    std::shared_ptr<KSTRemoteDevice> m_selectedDevice;
    std::optional<QString> m_log;
    std::optional<KSTError> m_reportError;
    QString m_diagnosticInfo;

    // The fragment: its run while it runs, then its results. The file lives in a private folder only until read.
    std::shared_ptr<KSTProcess> m_fragmentTask;
    std::unique_ptr<QTemporaryDir> m_fragmentFolder;
    QString m_fragmentPath;
    std::function<void(quint64)> m_fragmentCompletion;
    bool m_generatingFragment = false;
    bool m_fragmentEnded = false;
    QString m_fragmentFileExtension;
    QByteArray m_fragmentFileData;
    std::optional<QByteArray> m_fragmentErrorData;
    BodyCompletion m_pendingBody;
    QVariantMap m_pendingDictionary;
};
