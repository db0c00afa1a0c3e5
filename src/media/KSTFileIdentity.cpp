#include "media/KSTFileIdentity.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "media/KSTMountTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace {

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
    result.modificationTimeNs = qint64(status.stx_mtime.tv_sec) * 1000000000 + status.stx_mtime.tv_nsec;
    if (status.stx_mask & STATX_BTIME)
        result.birthTimeNs = qint64(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec;
    result.isDirectory = S_ISDIR(status.stx_mode);
    return result;
}

// Inode numbers are reused once a file is gone; where the file system keeps birth times they tell the files apart.
bool sameBirth(const KSTFileIdentity &identity, const FileStatus &status)
{
    return identity.birthTimeNs == 0 || status.birthTimeNs == 0 || identity.birthTimeNs == status.birthTimeNs;
}

bool isSameFile(const KSTFileIdentity &identity, const FileStatus &status)
{
    return !status.isDirectory && status.inode == identity.inode && sameBirth(identity, status);
}

bool describesExactly(const KSTFileIdentity &identity, const QString &path, const FileStatus &status)
{
    return path == identity.path && status.device == identity.device && status.size == identity.size
        && status.modificationTimeNs == identity.modificationTimeNs;
}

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

std::optional<QString> findOnFilesystemMountedElsewhere(const KSTFileIdentity &identity)
{
    if (identity.filesystemUUID.isEmpty() || identity.pathInFilesystem.isEmpty())
        return std::nullopt;
    for (const KSTMountTable::Mount &mount : KSTMountTable::mounts()) {
        const QString root = mount.root == QLatin1String("/") ? QString() : mount.root;
        if (!identity.pathInFilesystem.startsWith(root + QLatin1Char('/')))
            continue;
        if (KSTMountTable::filesystemUUID(mount.source) != identity.filesystemUUID)
            continue;
        const QString mountPoint = mount.mountPoint == QLatin1String("/") ? QString() : mount.mountPoint;
        const QString candidate = mountPoint + identity.pathInFilesystem.mid(root.size());
        const std::optional<FileStatus> status = statusOf(candidate);
        if (status && isSameFile(identity, *status))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<KSTFileIdentity> KSTFileIdentity::make(const QString &path, QString *errorText)
{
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

    const QString canonicalPath = QFileInfo(absolutePath).canonicalFilePath();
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
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<FileStatus> atPath = statusOf(path);
    if (atPath && atPath->device == device && isSameFile(*this, *atPath))
        return Resolution{path, !describesExactly(*this, path, *atPath)};
    if (const auto renamed = findInodeInFolder(*this, QFileInfo(path).absolutePath()))
        return Resolution{*renamed, true};
    if (const auto remounted = findOnFilesystemMountedElsewhere(*this))
        return Resolution{*remounted, true};
    if (atPath && !atPath->isDirectory && atPath->size == size && atPath->modificationTimeNs == modificationTimeNs)
        return Resolution{path, true};
    return std::nullopt;
}

QByteArray KSTFileIdentity::toBytes() const
{
    QCborMap map;
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("dev"), qint64(device));
    map.insert(QStringLiteral("ino"), qint64(inode));
    map.insert(QStringLiteral("size"), size);
    map.insert(QStringLiteral("mtime"), modificationTimeNs);
    map.insert(QStringLiteral("btime"), birthTimeNs);
    map.insert(QStringLiteral("uuid"), filesystemUUID);
    map.insert(QStringLiteral("relpath"), pathInFilesystem);
    return map.toCborValue().toCbor();
}

std::optional<KSTFileIdentity> KSTFileIdentity::fromBytes(const QByteArray &bytes)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    const QCborMap map = value.toMap();
    KSTFileIdentity identity;
    identity.path = map.value(QStringLiteral("path")).toString();
    identity.device = quint64(map.value(QStringLiteral("dev")).toInteger());
    identity.inode = quint64(map.value(QStringLiteral("ino")).toInteger());
    identity.size = map.value(QStringLiteral("size")).toInteger();
    identity.modificationTimeNs = map.value(QStringLiteral("mtime")).toInteger();
    identity.birthTimeNs = map.value(QStringLiteral("btime")).toInteger();
    identity.filesystemUUID = map.value(QStringLiteral("uuid")).toString();
    identity.pathInFilesystem = map.value(QStringLiteral("relpath")).toString();
    if (!QFileInfo(identity.path).isAbsolute() || identity.inode == 0)
        return std::nullopt;
    return identity;
}
