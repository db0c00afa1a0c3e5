#include "command/KSTTemporaryFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

QString KSTTemporaryFile::nv_pathToNewTemporaryFileWithTemplate(const QString &fileTemplate, const QString &extension,
                                                                KSTError *error)
{
    // Not QDir::tempPath(): for a missing folder it gives an empty path, which would put the file in the
    // current folder instead of failing.
    QString folder = qEnvironmentVariable("TMPDIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
    const QString suffix = extension.isEmpty() ? QString() : '.' + extension;
    QByteArray path = QFile::encodeName(QDir(folder).filePath(fileTemplate + suffix));
    const int fd = mkstemps(path.data(), int(QFile::encodeName(suffix).size()));
    if (fd < 0) {
        if (error)
            *error = KSTError::posix(errno);
        return {};
    }
    close(fd);
    return QFile::decodeName(path);
}
