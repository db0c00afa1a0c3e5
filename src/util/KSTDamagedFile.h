#pragma once

#include <QDateTime>
#include <QString>

// Keeping a file of the user's that could not be decoded: before anything new takes its name, it is moved (or,
// while still in use, copied) aside under the same name with ".bad-" and the time, so that nothing the user had
// is lost to a fresh start. A file that could not be opened at all is never handled here: it stays where it is.
//
// Any thread; the callers own the files.
namespace KSTDamagedFile {

// `path` + ".bad-YYYYMMDD-HHMMSS" at `when` (UTC), with "-2", "-3"… added when that name is taken.
QString asidePath(const QString &path, const QDateTime &when = QDateTime::currentDateTimeUtc());

// Renames `path` aside; the new path, or empty with `error` set when it could not be moved.
QString moveAside(const QString &path, QString *error = nullptr);
// Copies `path` aside, keeping its permissions; the copy's path, or empty with `error` set.
QString copyAside(const QString &path, QString *error = nullptr);

} // namespace KSTDamagedFile
