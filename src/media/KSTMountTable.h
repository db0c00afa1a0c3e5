#pragma once

#include <QList>
#include <QString>

#include <optional>

// The mounts of this process's mount namespace (/proc/self/mountinfo), and the filesystem UUIDs of their devices.
namespace KSTMountTable {

struct Mount
{
    quint32 major = 0;
    quint32 minor = 0;
    QString root; // the folder of the filesystem mounted here, "/" for the whole filesystem
    QString mountPoint;
    QString source; // the device ("/dev/loop0") or a pseudo source ("tmpfs")
};

QList<Mount> mounts();

// The mount holding path (an absolute, symlink-free path) on the given device: the longest mount point that
// contains the path. Null when there is none.
std::optional<Mount> mountContaining(const QString &path, quint32 major, quint32 minor);

// The UUID of the filesystem on a block device, read with libblkid; empty when there is none or it cannot be read.
QString filesystemUUID(const QString &device);

} // namespace KSTMountTable
