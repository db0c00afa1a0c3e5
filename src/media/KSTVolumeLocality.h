#pragma once

#include <QUrl>

// Whether a file lives on a local volume: network and user-space file systems are not local, since their files
// may change or vanish behind the program's back while the system sleeps.
namespace KSTVolumeLocality {

// By statfs().f_type: NFS, SMB, SMB2, CIFS, FUSE, 9P, Ceph, AFS and Coda are not local.
bool isLocalFilesystemType(qint64 filesystemType);

// A file URL whose file system is not local answers false; a missing URL, an HTTP(S) URL or a path that cannot
// be examined counts as local.
bool isLocal(const QUrl &url);

} // namespace KSTVolumeLocality
