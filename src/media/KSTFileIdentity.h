#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// A durable record of one file that finds it again after a rename or a move and across launches: its absolute
// path, device and inode, size and modification time, birth time where the file system keeps one, and the
// filesystem UUID with the path relative to the filesystem's root (so a volume mounted elsewhere is found).
//
// Resolution tries, in order: (1) the recorded path still holds the same inode; (2) the recorded folder holds that
// inode under another name; (3) the filesystem UUID is mounted elsewhere and holds the same inode at the same
// relative path; (4) the recorded path holds a file of equal size and modification time. It never mounts anything.
struct KSTFileIdentity
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modificationTimeNs = 0;
    qint64 birthTimeNs = 0;   // 0 when the file system keeps none
    QString filesystemUUID;   // empty when it cannot be read
    QString pathInFilesystem; // path relative to the filesystem's root, starting with "/"

    // Records the file at path; fails with errno's text for a file that cannot be examined.
    static std::optional<KSTFileIdentity> make(const QString &path, QString *errorText = nullptr);

    struct Resolution
    {
        QString path;
        bool stale = false; // the record no longer describes the file exactly and should be made again
    };
    std::optional<Resolution> resolve() const;

    // CBOR bytes; a record that cannot be read back gives nullopt.
    QByteArray toBytes() const;
    static std::optional<KSTFileIdentity> fromBytes(const QByteArray &bytes);

    bool operator==(const KSTFileIdentity &) const = default;
};
