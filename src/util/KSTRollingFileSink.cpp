#include "util/KSTRollingFileSink.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression &fileNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^kestro-(\\d{8})-\\d{8}T\\d{6}Z\\.log$"));
    return pattern;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

KSTRollingFileSink::KSTRollingFileSink(QString folder, KSTLogFormatter formatter, Options options)
    : m_folder(std::move(folder))
    , m_formatter(formatter)
    , m_options(options)
{
}

KSTRollingFileSink::~KSTRollingFileSink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString KSTRollingFileSink::defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kestro/logs");
}

QStringList KSTRollingFileSink::logFilesNewestFirst(const QString &folder)
{
    QStringList files;
    const QStringList names = QDir(folder).entryList({QStringLiteral("kestro-*.log")}, QDir::Files, QDir::Name);
    // Names start with a fixed-width sequence number, so name order is age order whatever the clock did.
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        if (fileNamePattern().match(*it).hasMatch())
            files.append(folder + u'/' + *it);
    }
    return files;
}

void KSTRollingFileSink::removeOldFiles() const
{
    const QStringList files = logFilesNewestFirst();
    for (qsizetype i = m_options.maximumFiles; i < files.size(); ++i)
        ::unlink(QFile::encodeName(files[i]).constData());
}

bool KSTRollingFileSink::startNewFile(const QDateTime &now)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!QDir().mkpath(m_folder))
        return false;
    // The log may hold paths and names the user would not share: only the user reads it.
    ::chmod(QFile::encodeName(m_folder).constData(), 0700);

    qint64 sequence = 1;
    if (const QStringList files = logFilesNewestFirst(); !files.isEmpty())
        sequence = fileNamePattern().match(QFileInfo(files.first()).fileName()).captured(1).toLongLong() + 1;
    const QString name = QStringLiteral("kestro-%1-%2.log")
                             .arg(sequence % 100000000, 8, 10, QLatin1Char('0'))
                             .arg(now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    m_fd = ::open(QFile::encodeName(m_folder + u'/' + name).constData(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return false;
    m_openedAt = now;
    m_size = 0;
    removeOldFiles();
    return true;
}

void KSTRollingFileSink::write(const KSTLogMessage &message)
{
    const std::optional<QString> line = m_formatter.formatLogMessage(message);
    if (!line)
        return;
    const QByteArray bytes = line->toUtf8() + '\n';
    const bool tooOld = m_fd >= 0 && m_openedAt.secsTo(message.timestamp) >= m_options.rollingSeconds;
    const bool tooBig = m_fd >= 0 && m_size > 0 && m_size + bytes.size() > m_options.maximumFileSize;
    if ((m_fd < 0 || tooOld || tooBig) && !startNewFile(message.timestamp))
        return; // nowhere to write; the system log still has the line
    if (writeAll(m_fd, bytes.constData(), bytes.size()))
        m_size += bytes.size();
}
