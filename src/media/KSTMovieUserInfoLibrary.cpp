#include "media/KSTMovieUserInfoLibrary.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "util/KSTLog.h"

namespace {

// mkdir -p with mode 0700 for every folder it makes; the system's text of the first failure, or empty.
QString makeFolder(const QString &path)
{
    QString partial;
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + component;
        const QByteArray encoded = QFile::encodeName(partial);
        if (mkdir(encoded.constData(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat status = {};
        if (error == EEXIST && stat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        return QStringLiteral("%1: %2").arg(partial,
                                            QString::fromLocal8Bit(std::strerror(error == EEXIST ? ENOTDIR : error)));
    }
    return {};
}

} // namespace

KSTMovieUserInfoLibrary &KSTMovieUserInfoLibrary::shared()
{
    // Never destroyed (see the header).
    static auto *const library = new KSTMovieUserInfoLibrary;
    return *library;
}

KSTMovieUserInfoLibrary::KSTMovieUserInfoLibrary()
{
    m_writes.setMaxConcurrentOperationCount(1);
}

QUrl KSTMovieUserInfoLibrary::folder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder;
}

void KSTMovieUserInfoLibrary::setFolder(const QUrl &folder)
{
    std::lock_guard lock(m_mutex);
    m_folder = folder;
}

bool KSTMovieUserInfoLibrary::prepareStandardFolder(const void *logObject)
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString path = QDir::cleanPath(dataHome + QStringLiteral("/kestro/Movie User Info"));
    const QString error = makeFolder(path);
    if (!error.isEmpty()) {
        KST_LOG_ERROR(KSTLogContextGeneral, logObject, "Application Support directory could not be created: %s",
                      qUtf8Printable(error));
        setFolder(QUrl());
        return false;
    }
    // An existing folder keeps the owner-only mode too.
    chmod(QFile::encodeName(path).constData(), 0700);
    setFolder(QUrl::fromLocalFile(path));
    return true;
}

QUrl KSTMovieUserInfoLibrary::fileURL(const QString &key, const void *logObject)
{
    if (key.isEmpty())
        return {};
    const QUrl base = folder();
    if (base.isEmpty()) {
        // Without a folder (the shell could not make one) user data lives in memory for this run.
        if (!m_warnedAboutMissingFolder.exchange(true))
            KST_LOG_WARN(KSTLogContextGeneral, logObject, "No folder for movie user info: it is kept in memory only");
        return {};
    }
    return QUrl::fromLocalFile(QDir(base.toLocalFile()).filePath(key + QStringLiteral(".plist")));
}

void KSTMovieUserInfoLibrary::queueWrite(std::function<void()> write)
{
    m_writes.addOperationWithBlock(std::move(write));
}

void KSTMovieUserInfoLibrary::flushWrites()
{
    m_writes.waitUntilAllOperationsAreFinished();
}
