/*
 * Keeps items in one CBOR file inside a folder, as a map from service and account to bytes,
 * wrapped with a format version. Each get, store and remove reads the whole file again through
 * readItems. store and remove then change the map and write all of it back through writeItems,
 * which replaces the file by rename. readItems refuses a file that is not private to this user and
 * moves an undecodable one aside.
 */
#include "airplay/keychain/KSTFileKeyStore.h"

#include "util/KSTDamagedFile.h"
#include "util/KSTLog.h"

#include <QCborValue>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString itemKey(const QString &service, const QString &account)
{
    // A separator that neither names nor identifiers contain.
    return service + QChar(0x1f) + account;
}

} // namespace

QString KSTFileKeyStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kestro");
}

KSTFileKeyStore::KSTFileKeyStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString KSTFileKeyStore::filePath() const
{
    return m_folder + QStringLiteral("/keychain.cbor");
}

std::optional<QCborMap> KSTFileKeyStore::readItems(KSTError *error)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the checks below apply to the file
    // itself; a missing file reads as an empty keychain.
    const int descriptor = ::open(QFile::encodeName(filePath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return QCborMap();
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        // It may hold every key the user has: it stays as it is, and nothing is stored until it can be read.
        if (!m_reportedUnreadable) {
            m_reportedUnreadable = true;
            KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot open the keychain file %s (%s); it is left as it is",
                         qUtf8Printable(filePath()), qUtf8Printable(reason));
        }
        fail(error, KSTKeychainUnavailableError, QStringLiteral("Cannot open the keychain file: %1").arg(reason));
        return std::nullopt;
    }
    struct stat status
    {};
    QByteArray bytes;
    // 077 masks the group and other permission bits; any of them set makes the file unusable, as
    // do a foreign owner and a file that is not regular.
    bool usable = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid()
        && (status.st_mode & 077) == 0;
    if (usable) {
        char buffer[8192];
        ssize_t count;
        while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, count);
        // read returns zero at end of file and a negative value on error, so only a clean end
        // leaves the file usable.
        usable = count == 0;
    }
    ::close(descriptor);
    if (!usable) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Refusing keychain file %s: not a private file of this user",
                     qUtf8Printable(filePath()));
        fail(error, KSTKeychainUnavailableError, QStringLiteral("The keychain file is not private to this user"));
        return std::nullopt;
    }
    QCborParserError parseError;
    const QCborValue root = QCborValue::fromCbor(bytes, &parseError);
    // Looked up before root is known to be a map; the checks below test the parse error and the
    // map type first.
    const QCborValue version = root.toMap().value(QStringLiteral("version"));
    QString problem;
    if (parseError.error != QCborError::NoError)
        problem = QStringLiteral("not CBOR: %1").arg(parseError.errorString());
    else if (!root.isMap())
        problem = QStringLiteral("not a CBOR map");
    else if (version.toInteger(-1) != kFormatVersion)
        problem = QStringLiteral("unknown format version %1").arg(version.toVariant().toString());
    else if (!root.toMap().value(QStringLiteral("items")).isMap())
        problem = QStringLiteral("no items");
    else
        return root.toMap().value(QStringLiteral("items")).toMap();
    // Written by someone else (a newer Kestro) or damaged: it goes aside before anything new is stored, so that
    // no key in it is lost to a fresh file.
    QString moveError;
    const QString aside = KSTDamagedFile::moveAside(filePath(), &moveError);
    if (aside.isEmpty()) {
        KST_LOG_WARN(KSTLogContextGeneral, this,
                     "Refusing keychain file %s: it cannot be decoded (%s) nor moved aside (%s)",
                     qUtf8Printable(filePath()), qUtf8Printable(problem), qUtf8Printable(moveError));
        fail(error, KSTKeychainUnavailableError, QStringLiteral("The keychain file cannot be decoded"));
        return std::nullopt;
    }
    KST_LOG_WARN(KSTLogContextGeneral, this, "Moved the keychain file %s aside to %s: it cannot be decoded (%s)",
                 qUtf8Printable(filePath()), qUtf8Printable(aside), qUtf8Printable(problem));
    // With the old file moved aside, an empty map lets the next store start a fresh file.
    return QCborMap();
}

bool KSTFileKeyStore::writeItems(const QCborMap &items, KSTError *error)
{
    // The folder is set to mode 0700 every time, also when it already existed.
    if (!QDir().mkpath(m_folder) || ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0)
        return fail(error, KSTKeychainFailureError, QStringLiteral("Cannot make the keychain folder"));
    QCborMap root;
    root.insert(QStringLiteral("version"), kFormatVersion);
    root.insert(QStringLiteral("items"), items);
    const QByteArray bytes = root.toCborValue().toCbor();

    const QByteArray temporary =
        QFile::encodeName(filePath()) + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return fail(error, KSTKeychainFailureError,
                    QStringLiteral("Cannot write the keychain file: %1").arg(strerror(errno)));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        // A write that returns zero or fails ends the loop; the size check below then reports it.
        if (count <= 0)
            break;
        written += count;
    }
    const bool synced = written == bytes.size() && ::fsync(descriptor) == 0;
    ::close(descriptor);
    // On any failure the temporary file is unlinked and the old keychain file keeps its contents.
    if (!synced || ::rename(temporary.constData(), QFile::encodeName(filePath()).constData()) != 0) {
        ::unlink(temporary.constData());
        return fail(error, KSTKeychainFailureError, QStringLiteral("Cannot write the keychain file"));
    }
    return true;
}

std::optional<QByteArray> KSTFileKeyStore::get(const QString &service, const QString &account, KSTError *error)
{
    const std::optional<QCborMap> items = readItems(error);
    if (!items)
        return std::nullopt;
    const QByteArray value = items->value(itemKey(service, account)).toByteArray();
    // An absent key and a stored empty value both read as empty, so both report
    // KSTKeychainItemNotFoundError.
    if (value.isEmpty()) {
        fail(error, KSTKeychainItemNotFoundError, QStringLiteral("Item not found"));
        return std::nullopt;
    }
    return value;
}

bool KSTFileKeyStore::store(const QString &service, const QString &account, const QByteArray &value, KSTError *error)
{
    std::optional<QCborMap> items = readItems(error);
    if (!items)
        return false;
    items->insert(itemKey(service, account), value);
    return writeItems(*items, error);
}

bool KSTFileKeyStore::remove(const QString &service, const QString &account, KSTError *error)
{
    std::optional<QCborMap> items = readItems(error);
    if (!items)
        return false;
    // Removing an absent item succeeds without rewriting the file.
    if (!items->contains(itemKey(service, account)))
        return true;
    items->remove(itemKey(service, account));
    return writeItems(*items, error);
}
