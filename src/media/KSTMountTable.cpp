/*
 * Parses /proc/self/mountinfo into Mount records, picks the mount that holds a path on a given
 * device, and reads a device's filesystem UUID through libblkid. mountContaining re-reads the
 * table on each call, so it sees the mounts as they stand at that moment.
 */
#include "media/KSTMountTable.h"

#include <QFile>

#include <blkid/blkid.h>

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
QString unescaped(const QByteArray &field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash becomes one byte only when three more bytes follow and parse as octal:
        // "my\040disk" becomes "my disk". A trailing or malformed backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(char(value));
                i += 3;
                continue;
            }
        }
        text.append(field[i]);
    }
    return QString::fromUtf8(text);
}

bool pathIsInside(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return true;
    // The added slash keeps "/mntx" from counting as inside "/mnt". The root folder is handled
    // above because "/" plus "/" would demand a double slash.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

namespace KSTMountTable {

QList<Mount> mounts()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Mount> result;
    // Read in one piece: the proc file's size is not known in advance.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The fields are mount id, parent id, major:minor, root, mount point and options, then a
        // varying number of optional fields, then "-", the filesystem type and the source. That is
        // why the source is found two fields after the separator.
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> device = fields[2].split(':');
        if (device.size() != 2)
            continue;
        Mount mount;
        mount.major = device[0].toUInt();
        mount.minor = device[1].toUInt();
        mount.root = unescaped(fields[3]);
        mount.mountPoint = unescaped(fields[4]);
        mount.source = unescaped(fields[separator + 2]);
        result.append(mount);
    }
    return result;
}

std::optional<Mount> mountContaining(const QString &path, quint32 major, quint32 minor)
{
    std::optional<Mount> best;
    for (const Mount &mount : mounts()) {
        if (mount.major != major || mount.minor != minor || !pathIsInside(path, mount.mountPoint))
            continue;
        // The longest mount point wins. Because the test is ">=", the later of two equally long
        // entries replaces the earlier one.
        if (!best || mount.mountPoint.size() >= best->mountPoint.size())
            best = mount;
    }
    return best;
}

QString filesystemUUID(const QString &device)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return {};
    blkid_probe probe = blkid_new_probe_from_filename(QFile::encodeName(device).constData());
    if (!probe)
        return {};
    QString uuid;
    const char *value = nullptr;
    // blkid_do_safeprobe returns 0 only on a successful detection. Once the probe exists, it is
    // freed on every path.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value)
        uuid = QString::fromLatin1(value);
    blkid_free_probe(probe);
    return uuid;
}

} // namespace KSTMountTable
