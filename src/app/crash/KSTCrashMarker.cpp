#include "app/crash/KSTCrashMarker.h"

#include "util/KSTLogFileReader.h"
#include "util/KSTPropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <csignal>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString MarkerName = QStringLiteral("marker");
const QString RecordName = QStringLiteral("pending.plist");
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int MaximumFrames = 64;

// Read by the signal handler: set once in `arm`, before the handlers exist.
int markerDescriptor = -1;

QByteArray path(const QString &folder, const QString &name)
{
    return QFile::encodeName(folder + u'/' + name);
}

void writeAll(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

// Only async-signal-safe calls from here on: write, backtrace (loaded at arm), backtrace_symbols_fd, raise.
void crashHandler(int signalNumber)
{
    const int saved = errno;
    if (markerDescriptor >= 0) {
        char line[32] = "signal ";
        size_t length = 7;
        char digits[12];
        size_t count = 0;
        for (unsigned value = unsigned(signalNumber); count == 0 || value > 0; value /= 10)
            digits[count++] = char('0' + value % 10);
        while (count > 0)
            line[length++] = digits[--count];
        line[length++] = '\n';
        writeAll(markerDescriptor, line, length);
        void *frames[MaximumFrames];
        backtrace_symbols_fd(frames, backtrace(frames, MaximumFrames), markerDescriptor);
    }
    errno = saved;
    // SA_RESETHAND put the default action back: dying of the same signal keeps the exit status honest (and the
    // core dump, where enabled).
    raise(signalNumber);
}

bool writePrivateFile(const QByteArray &filePath, const QByteArray &bytes)
{
    const QByteArray temporary = filePath + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    writeAll(fd, bytes.constData(), size_t(bytes.size()));
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), filePath.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace

namespace KSTCrashMarker {

QString defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kestro/crash");
}

bool collectPreviousRun(const QString &folder, const QStringList &logFilesNewestFirst)
{
    QFile marker(folder + u'/' + MarkerName);
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = marker.readAll();
    if (contents.isEmpty())
        return false;
    const qsizetype lineEnd = contents.indexOf('\n');
    const QByteArray firstLine = contents.left(lineEnd < 0 ? contents.size() : lineEnd);
    QVariantMap record;
    if (firstLine.startsWith("signal "))
        record.insert(QStringLiteral("signal"), firstLine.mid(7).toLongLong());
    record.insert(QStringLiteral("backtrace"), lineEnd < 0 ? QByteArray() : contents.mid(lineEnd + 1));
    record.insert(QStringLiteral("log"), KSTLogFileReader::contentOfFiles(logFilesNewestFirst, RecordedLogCharacters));
    record.insert(QStringLiteral("date"), QDateTime::currentDateTimeUtc());
    return writePrivateFile(path(folder, RecordName), KSTPropertyList::toXml(record));
}

void installAlternateStack()
{
    // Kept for the thread's life; a stack overflow leaves no room for the handler on the thread's own stack.
    static thread_local std::unique_ptr<char[]> stack;
    if (stack)
        return;
    const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    stack = std::make_unique<char[]>(size);
    stack_t alternate = {};
    alternate.ss_sp = stack.get();
    alternate.ss_size = size;
    sigaltstack(&alternate, nullptr);
}

bool arm(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const int fd = ::open(path(folder, MarkerName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (markerDescriptor >= 0)
        ::close(markerDescriptor);
    markerDescriptor = fd;
    // backtrace() loads libgcc on its first call, which may allocate: never let that happen inside the handler.
    void *frames[1];
    backtrace(frames, 1);
    installAlternateStack();
    struct sigaction action = {};
    action.sa_handler = crashHandler;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : CrashSignals)
        sigaction(signalNumber, &action, nullptr);
    return true;
}

std::optional<QVariantMap> pendingRecord(const QString &folder)
{
    QFile file(folder + u'/' + RecordName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QVariant> record = KSTPropertyList::fromXml(file.readAll());
    if (!record || record->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return record->toMap();
}

bool markPendingRecordOffered(const QString &folder)
{
    std::optional<QVariantMap> record = pendingRecord(folder);
    if (!record)
        return false;
    record->insert(QStringLiteral("offered"), true);
    return writePrivateFile(path(folder, RecordName), KSTPropertyList::toXml(*record));
}

QString pendingRecordPath(const QString &folder)
{
    return folder + u'/' + RecordName;
}

void removePendingRecord(const QString &folder)
{
    QFile::remove(folder + u'/' + RecordName);
}

} // namespace KSTCrashMarker
