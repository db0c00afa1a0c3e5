/*
 * Records a file by absolute path, device, inode, size, modification and birth time, and by
 * filesystem UUID with its path inside that filesystem, and later finds the file again. make()
 * fills the record from statx and the mount table. resolve() tries the recorded path, then the
 * recorded folder scanned for the inode, then each mount of the same UUID, then a size-and-time
 * match at the path. toBytes() writes a CBOR map in a fixed key order, and fromBytes() reads that
 * exact form by hand before falling back to a general CBOR decode.
 */
#include "media/KSTFileIdentity.h"

#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "media/KSTMountTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The statx results the matching compares. device is the combined number; major and minor are kept
// apart for the mount lookup in make().
struct FileStatus
{
    quint64 device = 0;
    quint32 deviceMajor = 0;
    quint32 deviceMinor = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modificationTimeNs = 0;
    qint64 birthTimeNs = 0;
    bool isDirectory = false;
};

// Flags 0 follow symbolic links, so the status is that of the target. The result is nullopt when
// statx fails, with errno as statx set it.
std::optional<FileStatus> statusOf(const QString &path)
{
    struct statx status = {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return std::nullopt;
    FileStatus result;
    result.deviceMajor = status.stx_dev_major;
    result.deviceMinor = status.stx_dev_minor;
    result.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    result.inode = status.stx_ino;
    result.size = qint64(status.stx_size);
    // Seconds and nanoseconds are combined into one count, so a whole timestamp compares with a
    // single ==.
    result.modificationTimeNs = qint64(status.stx_mtime.tv_sec) * 1000000000 + status.stx_mtime.tv_nsec;
    // Birth time is taken only when the kernel reports it in stx_mask; otherwise it stays 0, which
    // sameBirth() reads as unknown.
    if (status.stx_mask & STATX_BTIME)
        result.birthTimeNs = qint64(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec;
    result.isDirectory = S_ISDIR(status.stx_mode);
    return result;
}

// Inode numbers are reused once a file is gone; where the file system keeps birth times they tell the files apart.
bool sameBirth(const KSTFileIdentity &identity, const FileStatus &status)
{
    // A zero on either side means no birth time is known, so it cannot rule the file out.
    return identity.birthTimeNs == 0 || status.birthTimeNs == 0 || identity.birthTimeNs == status.birthTimeNs;
}

bool isSameFile(const KSTFileIdentity &identity, const FileStatus &status)
{
    // Directories never match, so a reused inode number now held by a folder is not taken for the
    // file. The device is not compared here; callers compare it where it must be equal.
    return !status.isDirectory && status.inode == identity.inode && sameBirth(identity, status);
}

// True only when the path, device, size and modification time are all unchanged; resolve() uses
// the negation as its stale flag.
bool describesExactly(const KSTFileIdentity &identity, const QString &path, const FileStatus &status)
{
    return path == identity.path && status.device == identity.device && status.size == identity.size
        && status.modificationTimeNs == identity.modificationTimeNs;
}

// Looks for a directory entry carrying the recorded inode, then confirms it with statx: same
// device, not a directory, same birth time. It gives the first confirmed name, or nullopt, also
// when the folder cannot be opened.
std::optional<QString> findInodeInFolder(const KSTFileIdentity &identity, const QString &folder)
{
    DIR *directory = opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return std::nullopt;
    std::optional<QString> found;
    while (dirent *entry = readdir(directory)) {
        if (entry->d_ino != identity.inode)
            continue;
        const QString candidate = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        const std::optional<FileStatus> status = statusOf(candidate);
        if (status && status->device == identity.device && isSameFile(identity, *status)) {
            found = candidate;
            break;
        }
    }
    closedir(directory);
    return found;
}

// Needs both a UUID and a path inside the filesystem. make() fills these only when the mount table
// holds the file's mount.
std::optional<QString> findOnFilesystemMountedElsewhere(const KSTFileIdentity &identity)
{
    if (identity.filesystemUUID.isEmpty() || identity.pathInFilesystem.isEmpty())
        return std::nullopt;
    for (const KSTMountTable::Mount &mount : KSTMountTable::mounts()) {
        // A root of "/" becomes empty, so the prefix test is against "/" alone and the whole path
        // is kept.
        const QString root = mount.root == QLatin1String("/") ? QString() : mount.root;
        if (!identity.pathInFilesystem.startsWith(root + QLatin1Char('/')))
            continue;
        // The filesystem is identified by UUID, and the device is not compared, so a volume with a
        // new device number still matches.
        if (KSTMountTable::filesystemUUID(mount.source) != identity.filesystemUUID)
            continue;
        const QString mountPoint = mount.mountPoint == QLatin1String("/") ? QString() : mount.mountPoint;
        // Replaces the root prefix with the mount point. For example, root "/media", mount point
        // "/mnt/x" and path "/media/a.mkv" give "/mnt/x/a.mkv". A mount point of "/" becomes
        // empty, so the result never starts with "//".
        const QString candidate = mountPoint + identity.pathInFilesystem.mid(root.size());
        const std::optional<FileStatus> status = statusOf(candidate);
        if (status && isSameFile(identity, *status))
            return candidate;
    }
    return std::nullopt;
}

// The keys of the record, in the order toBytes() writes them.
constexpr std::array<QLatin1StringView, 8> kKeys{"path"_L1,  "dev"_L1,   "ino"_L1,  "size"_L1,
                                                 "mtime"_L1, "btime"_L1, "uuid"_L1, "relpath"_L1};

// Reads the record exactly as toBytes() writes it, straight from the bytes: a map of the keys in their order, text
// and integers. Anything else is left to the general decoder (readAnyForm()), so this needs to know no more of CBOR.
class WrittenFormReader
{
public:
    explicit WrittenFormReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<KSTFileIdentity> read()
    {
        KSTFileIdentity identity;
        // Each step consumes bytes in order, and the && chain stops at the first mismatch. Any
        // difference in key order, key text or item type fails the whole read instead of leaving a
        // partly filled record. The map head must be major type 5 with exactly eight pairs.
        const bool read = head(5) == kKeys.size() && key(kKeys[0]) && text(identity.path) && key(kKeys[1])
            && integer(identity.device) && key(kKeys[2]) && integer(identity.inode) && key(kKeys[3])
            && integer(identity.size) && key(kKeys[4]) && integer(identity.modificationTimeNs) && key(kKeys[5])
            && integer(identity.birthTimeNs) && key(kKeys[6]) && text(identity.filesystemUUID) && key(kKeys[7])
            && text(identity.pathInFilesystem);
        return read ? std::optional(identity) : std::nullopt;
    }

private:
    // The argument of a definite item of major type `major`.
    std::optional<quint64> head(quint8 major)
    {
        // The top three bits of the initial byte are the major type; the low five are the
        // additional information.
        if (m_at >= m_bytes.size() || quint8(m_bytes[m_at]) >> 5 != major)
            return std::nullopt;
        const quint8 info = quint8(m_bytes[m_at++]) & 0x1f;
        // Values 0 to 23 are the argument itself; for example, 0x68 is text of length 8.
        if (info < 24)
            return info;
        // 28 to 30 are reserved and 31 marks an indefinite length; toBytes() writes neither.
        if (info > 27)
            return std::nullopt;
        // 24 to 27 mean a big-endian argument in the next 1, 2, 4 or 8 bytes; for example, 0x19
        // 0x01 0x00 reads as 256.
        const qsizetype size = qsizetype(1) << (info - 24);
        if (m_bytes.size() - m_at < size)
            return std::nullopt;
        quint64 argument = 0;
        for (qsizetype i = 0; i < size; ++i)
            argument = argument << 8 | quint8(m_bytes[m_at++]);
        return argument;
    }

    std::optional<QByteArrayView> textBytes()
    {
        const std::optional<quint64> size = head(3);
        // The length is checked against the bytes left before slicing, so an oversized length
        // fails instead of reading past the end.
        if (!size || *size > quint64(m_bytes.size() - m_at))
            return std::nullopt;
        const QByteArrayView bytes = m_bytes.sliced(m_at, qsizetype(*size));
        m_at += bytes.size();
        return bytes;
    }

    bool key(QLatin1StringView expected)
    {
        const std::optional<QByteArrayView> bytes = textBytes();
        return bytes && *bytes == QByteArrayView(expected.data(), expected.size());
    }

    // Empty text reads as a null string, as from a QCborValue.
    bool text(QString &into)
    {
        const std::optional<QByteArrayView> bytes = textBytes();
        // Invalid UTF-8 fails here and leaves the bytes to readAnyForm().
        if (!bytes || !bytes->isValidUtf8())
            return false;
        into = bytes->isEmpty() ? QString() : QString::fromUtf8(*bytes);
        return true;
    }

    // Only integers a QCborValue holds as such; larger ones become reals there.
    template <class Integer>
    bool integer(Integer &into)
    {
        constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
        // Major type 1 is a negative integer whose argument n stands for -1 - n, so 0x20 is -1.
        // The type is peeked before head() so one path serves both signs.
        const bool negative = m_at < m_bytes.size() && quint8(m_bytes[m_at]) >> 5 == 1;
        const std::optional<quint64> argument = head(negative ? 1 : 0);
        // Arguments above qint64's maximum fail, so this reader never accepts what the general
        // decoder would turn into a real.
        if (!argument || *argument > largest)
            return false;
        // toBytes() writes device and inode as qint64, so a device above qint64's maximum is
        // written negative. The cast to the unsigned field here restores the same bit pattern.
        into = Integer(negative ? -1 - qint64(*argument) : qint64(*argument));
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

// The record in any map that holds it (keys in any order, numbers written as reals and so on).
std::optional<KSTFileIdentity> readAnyForm(const QByteArray &bytes)
{
    QCborParserError error;
    // fromCbor takes any valid encoding, so keys in another order, indefinite lengths or reals all
    // read here.
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    const QCborMap map = value.toMap();
    KSTFileIdentity identity;
    // A missing key gives an undefined value, whose toString() is empty and toInteger() is 0.
    // fromBytes() then rejects a record that has lost its path or inode.
    identity.path = map.value(kKeys[0]).toString();
    identity.device = quint64(map.value(kKeys[1]).toInteger());
    identity.inode = quint64(map.value(kKeys[2]).toInteger());
    identity.size = map.value(kKeys[3]).toInteger();
    identity.modificationTimeNs = map.value(kKeys[4]).toInteger();
    identity.birthTimeNs = map.value(kKeys[5]).toInteger();
    identity.filesystemUUID = map.value(kKeys[6]).toString();
    identity.pathInFilesystem = map.value(kKeys[7]).toString();
    return identity;
}

} // namespace

std::optional<KSTFileIdentity> KSTFileIdentity::make(const QString &path, QString *errorText)
{
    // The path is made absolute against the current directory, so the record never holds a
    // relative path.
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    const std::optional<FileStatus> status = statusOf(absolutePath);
    if (!status) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    KSTFileIdentity identity;
    identity.path = absolutePath;
    identity.device = status->device;
    identity.inode = status->inode;
    identity.size = status->size;
    identity.modificationTimeNs = status->modificationTimeNs;
    identity.birthTimeNs = status->birthTimeNs;

    // The canonical path resolves links so it can be matched against mount points; identity.path
    // keeps the absolute path as given.
    const QString canonicalPath = QFileInfo(absolutePath).canonicalFilePath();
    // Without a matching mount, filesystemUUID and pathInFilesystem stay empty and resolve() skips
    // its mount search.
    if (const auto mount = KSTMountTable::mountContaining(canonicalPath, status->deviceMajor, status->deviceMinor)) {
        const QString inMount =
            mount->mountPoint == QLatin1String("/") ? canonicalPath : canonicalPath.mid(mount->mountPoint.size());
        identity.pathInFilesystem = mount->root == QLatin1String("/") ? inMount : mount->root + inMount;
        identity.filesystemUUID = KSTMountTable::filesystemUUID(mount->source);
    }
    return identity;
}

std::optional<KSTFileIdentity::Resolution> KSTFileIdentity::resolve() const
{
    // A default record has no path and resolves to nothing.
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<FileStatus> atPath = statusOf(path);
    // Same device and inode at the recorded path means the file is found in place. The path and
    // device are equal here, so the result is stale only when size or modification time changed.
    if (atPath && atPath->device == device && isSameFile(*this, *atPath))
        return Resolution{path, !describesExactly(*this, path, *atPath)};
    // A new name in the same folder, so the result is always stale.
    if (const auto renamed = findInodeInFolder(*this, QFileInfo(path).absolutePath()))
        return Resolution{*renamed, true};
    if (const auto remounted = findOnFilesystemMountedElsewhere(*this))
        return Resolution{*remounted, true};
    // The last resort accepts a file at the path of equal size and modification time, even under
    // another inode, and is always stale.
    if (atPath && !atPath->isDirectory && atPath->size == size && atPath->modificationTimeNs == modificationTimeNs)
        return Resolution{path, true};
    return std::nullopt;
}

QByteArray KSTFileIdentity::toBytes() const
{
    // Written straight to the stream: the same bytes as a map of these keys in this order, without building one.
    QByteArray bytes;
    QCborStreamWriter writer(&bytes);
    // A definite length of eight pairs: the head WrittenFormReader checks for.
    writer.startMap(kKeys.size());
    writer.append(kKeys[0]);
    writer.append(path);
    writer.append(kKeys[1]);
    writer.append(qint64(device));
    writer.append(kKeys[2]);
    writer.append(qint64(inode));
    writer.append(kKeys[3]);
    writer.append(size);
    writer.append(kKeys[4]);
    writer.append(modificationTimeNs);
    writer.append(kKeys[5]);
    writer.append(birthTimeNs);
    writer.append(kKeys[6]);
    writer.append(filesystemUUID);
    writer.append(kKeys[7]);
    writer.append(pathInFilesystem);
    writer.endMap();
    return bytes;
}

std::optional<KSTFileIdentity> KSTFileIdentity::fromBytes(const QByteArray &bytes)
{
    // The hand-written reader covers what toBytes() writes; only bytes in another form need a full
    // CBOR parse.
    std::optional<KSTFileIdentity> identity = WrittenFormReader(bytes).read();
    if (!identity)
        identity = readAnyForm(bytes);
    // A relative or empty path, or a zero inode, leaves nothing for resolve() to match, so the
    // record is refused.
    if (!identity || !QFileInfo(identity->path).isAbsolute() || identity->inode == 0)
        return std::nullopt;
    return identity;
}
