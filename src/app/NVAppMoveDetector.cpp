#include "app/NVAppMoveDetector.h"

#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t WatchedEvents = IN_MOVE_SELF | IN_DELETE_SELF;
const QString DeletedSuffix = QStringLiteral(" (deleted)");

// The kernel's current path of an open descriptor. A path that fills the whole buffer may have been cut,
// and a cut path would relaunch the wrong place, so it counts as no answer.
std::optional<QString> currentPathOf(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length < 0)
        return std::nullopt;
    if (size_t(length) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(buffer, length));
}

} // namespace

NVAppMoveDetector::NVAppMoveDetector(QString executablePath, QString installPrefix, QObject *parent)
    : QObject(parent)
    , m_executablePath(std::move(executablePath))
    , m_installPrefix(std::move(installPrefix))
{
    m_coalescing.setSingleShot(true);
    m_coalescing.setInterval(CoalescingInterval);
    connect(&m_coalescing, &QTimer::timeout, this, &NVAppMoveDetector::checkPath);
}

NVAppMoveDetector::~NVAppMoveDetector()
{
    closeDescriptors();
}

void NVAppMoveDetector::start()
{
    KST_ASSERT(!m_started, "-start should not be called twice without -stop");
    m_started = true;
    m_fileFd = ::open(QFile::encodeName(m_executablePath).constData(), O_PATH | O_CLOEXEC);
    const std::optional<QString> current = m_fileFd >= 0 ? currentPathOf(m_fileFd) : std::nullopt;
    if (!current) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot follow the application at %s: %s",
                     qUtf8Printable(m_executablePath), std::strerror(errno));
        closeDescriptors();
        return;
    }
    setBundlePath(*current);
    m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd < 0) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot watch the application's folders: %s", std::strerror(errno));
        closeDescriptors();
        return;
    }
    // A watch on the file alone misses a renamed parent: every folder up to the prefix is watched too.
    QStringList watched{*current};
    const QString prefix = QFileInfo(m_installPrefix).canonicalFilePath();
    QDir folder = QFileInfo(*current).dir();
    const bool underPrefix = !prefix.isEmpty() && current->startsWith(prefix + QLatin1Char('/'));
    for (;;) {
        watched << folder.path();
        if (!underPrefix || folder.path() == prefix || !folder.cdUp())
            break;
    }
    for (const QString &path : std::as_const(watched))
        if (::inotify_add_watch(m_inotifyFd, QFile::encodeName(path).constData(), WatchedEvents) < 0)
            KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot watch %s: %s", qUtf8Printable(path), std::strerror(errno));
    m_notifier = new QSocketNotifier(m_inotifyFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NVAppMoveDetector::readEvents);
}

void NVAppMoveDetector::stop()
{
    KST_ASSERT(m_started, "-stop should not be called before -start");
    m_started = false;
    closeDescriptors();
}

QString NVAppMoveDetector::bundlePath() const
{
    std::lock_guard lock(m_mutex);
    return m_bundlePath;
}

void NVAppMoveDetector::setBundlePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_bundlePath = path;
}

void NVAppMoveDetector::readEvents()
{
    // Only that something moved matters, not what: the path is looked at once the burst is over.
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(m_inotifyFd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        any = true;
    }
    if (any && !m_coalescing.isActive())
        m_coalescing.start();
}

void NVAppMoveDetector::checkPath()
{
    if (m_fileFd < 0)
        return;
    std::optional<QString> current = currentPathOf(m_fileFd);
    if (!current) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot tell where the application is now: %s", std::strerror(errno));
        return;
    }
    if (current->endsWith(DeletedSuffix)) {
        // Replaced in place (an upgrade): the old file's folder is still known, and the file now at the same
        // name there is the one followed from here on. Removed without a replacement: nothing to follow.
        current->chop(DeletedSuffix.size());
        const QByteArray path = QFile::encodeName(*current);
        const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return;
        ::close(m_fileFd);
        m_fileFd = fd;
        ::inotify_add_watch(m_inotifyFd, path.constData(), WatchedEvents);
    }
    if (*current == bundlePath())
        return;
    setBundlePath(*current);
    emit appMoved(*current);
}

void NVAppMoveDetector::closeDescriptors()
{
    m_coalescing.stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_inotifyFd >= 0)
        ::close(m_inotifyFd);
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    m_inotifyFd = -1;
    m_fileFd = -1;
}
