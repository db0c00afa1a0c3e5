/*
 * Picks a free "<path>.bad-<UTC time>" name and renames or copies a file to it. Both operations
 * take their name from asidePath at the current time and report failure as an empty path, with the
 * error text when asked.
 */
#include "util/KSTDamagedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace KSTDamagedFile {

QString asidePath(const QString &path, const QDateTime &when)
{
    const QString base = path + QStringLiteral(".bad-") + when.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    // Numbering starts at 2, so the second taken name gives "base-2"; a dangling symlink counts as
    // taken even though exists() is false for it.
    for (int number = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++number)
        candidate = base + u'-' + QString::number(number);
    return candidate;
}

QString moveAside(const QString &path, QString *error)
{
    const QString aside = asidePath(path);
    // rename(2) rather than QFile::rename, which copies (and deletes the original) when renaming fails.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    return aside;
}

QString copyAside(const QString &path, QString *error)
{
    const QString aside = asidePath(path);
    QFile file(path);
    // QFile::copy fails rather than overwrite when the target exists, so a name taken after
    // asidePath chose it makes this return empty.
    if (!file.copy(aside)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return aside;
}

} // namespace KSTDamagedFile
