#include "media/KSTVolumeLocality.h"

#include <QFile>

#include <sys/vfs.h>

namespace KSTVolumeLocality {

bool isLocalFilesystemType(qint64 filesystemType)
{
    switch (quint32(filesystemType)) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFE534D42: // SMB2
    case 0xFF534D42: // CIFS
    case 0x65735546: // FUSE
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
    case 0x73757245: // Coda
        return false;
    default:
        return true;
    }
}

bool isLocal(const QUrl &url)
{
    if (!url.isLocalFile())
        return true;
    struct statfs status = {};
    if (statfs(QFile::encodeName(url.toLocalFile()).constData(), &status) != 0)
        return true;
    return isLocalFilesystemType(qint64(status.f_type));
}

} // namespace KSTVolumeLocality
