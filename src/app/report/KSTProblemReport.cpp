#include "app/report/KSTProblemReport.h"

#include "app/report/KSTProblemReportBlocks.h"
#include "app/report/KSTReportSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "command/NVTaskConvenience.h"
#include "media/KSTURLReference.h"
#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTProcess.h"
#include "util/KSTPropertyList.h"
#include "util/KSTUserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryFile>

namespace {

bool isLocalFileMovie(const KSTMovie *movie)
{
    return movie && movie->urlReference() && !movie->urlReference()->isRemote()
        && movie->urlReference()->url().isLocalFile();
}

} // namespace

KSTProblemReport::Environment KSTProblemReport::Environment::current(const KSTUserDefaults &defaults,
                                                                     KSTDiscoveryManager *airplayManager,
                                                                     KSTDiscoveryManager *castManager)
{
    Environment environment;
    environment.airplayManager = airplayManager;
    environment.castManager = castManager;
    environment.versionHistory = defaults.value(KSTReportSettingsKeys::VersionHistory);
    environment.availableDiskspace = [] { return KSTProblemReportBlocks::availableDiskspace(); };
    environment.systemVersion = QSysInfo::productVersion();
    environment.shortVersion = QStringLiteral(KESTRO_VERSION);
    environment.bundleVersion = QStringLiteral(KESTRO_VERSION);
    return environment;
}

KSTProblemReport::KSTProblemReport(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

KSTProblemReport::~KSTProblemReport()
{
    // The completion holds only a weak reference, so nothing runs once we are gone; the folder goes with us.
    if (m_fragmentTask)
        m_fragmentTask->terminate();
}

void KSTProblemReport::setPlayer(const KSTMoviePlayer *player)
{
    m_movie = player ? player->movie() : nullptr;
    m_selectedDevice = player ? player->remoteDevice() : nullptr;
}

void KSTProblemReport::generateDiagnosticInfo()
{
    using namespace KSTProblemReportBlocks;
    // Sending a part of the user's movie is the user's choice: never the default.
    m_includeFragment = false;
    const auto devices = [](const QPointer<KSTDiscoveryManager> &manager) {
        return manager ? manager->availableDevices() : KSTRemoteDeviceSet();
    };
    const std::optional<quint64> freeBytes =
        m_environment.availableDiskspace ? m_environment.availableDiskspace() : std::nullopt;
    appendBlock(m_diagnosticInfo, errorInformation(m_reportError), QStringLiteral("Error info"));
    appendBlock(m_diagnosticInfo, systemInformation(freeBytes, cpuModelName(m_environment.cpuinfoPath)),
                QStringLiteral("System information"));
    appendBlock(m_diagnosticInfo,
                remoteDeviceInformation(devices(m_environment.airplayManager), devices(m_environment.castManager),
                                        m_selectedDevice),
                QStringLiteral("Airplay devices"));
    appendBlock(m_diagnosticInfo, versionHistory(m_environment.versionHistory), QStringLiteral("Version history"));
    appendBlock(m_diagnosticInfo, trackSelection(m_movie), QStringLiteral("Track selection"));
    appendBlock(m_diagnosticInfo, fileInformation(m_movie, m_reportError), QStringLiteral("File info"));
}

bool KSTProblemReport::canGenerateFragment() const
{
    return isLocalFileMovie(m_movie.get()) && !m_movie->needsReload();
}

QString KSTProblemReport::preferredExtensionForMovie(const KSTMovie &movie)
{
    static const QStringList known = {QStringLiteral("mov"), QStringLiteral("mkv"), QStringLiteral("m4v"),
                                      QStringLiteral("mp4"), QStringLiteral("avi")};
    const QString extension = movie.urlReference() ? QFileInfo(movie.urlReference()->url().path()).suffix() : QString();
    return known.contains(extension) ? extension : QStringLiteral("mkv");
}

void KSTProblemReport::generateVideoFragment(std::function<void(quint64)> completion)
{
    if (!canGenerateFragment() || m_generatingFragment || m_fragmentEnded)
        return;
    m_fragmentCompletion = std::move(completion);
    m_fragmentFileExtension = preferredExtensionForMovie(*m_movie);
    // A folder of our own (0700), so that no other local user can read the copy of the movie.
    m_fragmentFolder = std::make_unique<QTemporaryDir>();
    QTemporaryFile file(
        m_fragmentFolder->filePath(QStringLiteral("KSTProblemReport-fragment.XXXXXX.") + m_fragmentFileExtension));
    file.setAutoRemove(false);
    std::shared_ptr<KSTProcess> task;
    if (m_fragmentFolder->isValid() && file.open()) {
        m_fragmentPath = file.fileName();
        task = KSTFFMPEGTaskFactory::fragmentTaskWithMovie(*m_movie, m_fragmentPath);
    }
    m_generatingFragment = true;
    if (!task) {
        // Nothing to run: end as a launch that failed does, on a later turn like every completion.
        KSTMainThread::post(this, [this] { fragmentDidEnd(std::nullopt); });
        return;
    }
    task->setTimeout(m_environment.fragmentTimeout);
    m_fragmentTask = task;
    QStringList quoted;
    for (const QString &argument : task->arguments())
        quoted += u'"' + argument + u'"';
    KST_LOG_DEBUG(KSTLogContextEncoding, this, "Starting ffmpeg with arguments: %s", qPrintable(quoted.join(u' ')));
    nv_launchWithMainThreadCompletion(
        task, this,
        [this](const std::optional<QByteArray> &, const std::optional<QByteArray> &error) { fragmentDidEnd(error); });
}

void KSTProblemReport::fragmentDidEnd(const std::optional<QByteArray> &standardError)
{
    if (!m_fragmentPath.isEmpty()) {
        QFile file(m_fragmentPath);
        if (file.open(QIODevice::ReadOnly))
            m_fragmentFileData = file.readAll();
    }
    // The bytes are kept; the copy of the user's movie on disk is not.
    m_fragmentFolder.reset();
    m_fragmentPath.clear();
    m_fragmentErrorData = standardError;
    m_fragmentEnded = true;
    m_generatingFragment = false;
    m_fragmentTask.reset();
    if (auto completion = std::exchange(m_fragmentCompletion, nullptr))
        completion(quint64(m_fragmentFileData.size()));
    if (auto pending = std::exchange(m_pendingBody, nullptr))
        finishBody(std::exchange(m_pendingDictionary, {}), pending);
}

QVariantMap KSTProblemReport::bodyDictionary(bool anonymously) const
{
    QVariantMap body;
    body.insert(QStringLiteral("kestro_version"),
                QStringLiteral("%1 (%2)").arg(m_environment.shortVersion, m_environment.bundleVersion));
    if (!m_environment.systemVersion.isEmpty())
        body.insert(QStringLiteral("system_version"), m_environment.systemVersion);
    body.insert(QStringLiteral("description"), m_userComment);
    // The log is diagnostics too: it names movies, receivers and addresses, so it goes only where the user
    // agreed to send diagnostics and could look at them.
    if (m_includeDiagnostics) {
        body.insert(QStringLiteral("diagnostic_info"), m_diagnosticInfo);
        if (m_log)
            body.insert(QStringLiteral("log"), m_log->toUtf8());
    }
    if (m_userWantsReply && !anonymously) {
        if (!m_email.isEmpty() && m_email.contains(u'@'))
            body.insert(QStringLiteral("email"), m_email);
        if (!m_name.isEmpty())
            body.insert(QStringLiteral("name"), m_name);
    }
    return body;
}

void KSTProblemReport::generateReportData(bool anonymously, BodyCompletion completion)
{
    QVariantMap dictionary = bodyDictionary(anonymously);
    if (m_includeFragment && m_movie && isGeneratingFragment()) {
        m_pendingDictionary = std::move(dictionary);
        m_pendingBody = std::move(completion);
        return;
    }
    finishBody(std::move(dictionary), completion);
}

void KSTProblemReport::finishBody(QVariantMap dictionary, const BodyCompletion &completion) const
{
    if (m_includeFragment && m_movie && m_fragmentEnded) {
        dictionary.insert(QStringLiteral("fragment_extension"), m_fragmentFileExtension);
        dictionary.insert(QStringLiteral("fragment_stdout"), m_fragmentFileData);
        if (m_fragmentErrorData)
            dictionary.insert(QStringLiteral("fragment_stderr"), *m_fragmentErrorData);
    }
    completion(KSTPropertyList::toXml(dictionary), contentType());
}
