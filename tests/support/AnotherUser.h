#pragma once

// Runs a program of this build as the unprivileged "nobody", for the cases that need a reader other than root.
// The build may lie in a folder only its owner may enter (root's home is mode 700), where "nobody" can reach neither
// the program nor the shared libraries it loads nor the tools folder (KESTRO_TOOLS_DIR); so all three are placed, as
// hard links or else as copies, in a folder of the test's that anyone may enter, and the program is pointed there.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <unistd.h>

namespace KSTAnotherUser {

struct Command
{
    QString program; // empty when the files could not be placed
    QStringList arguments;
};

inline bool place(const QString &source, const QString &destination)
{
    return ::link(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0
        || QFile::copy(source, destination);
}

// Places the files of `source` matching `patterns` (a link stays a link) in `destination`.
inline bool placeFiles(const QDir &source, const QStringList &patterns, const QDir &destination)
{
    const QFileInfoList files = source.entryInfoList(patterns, QDir::Files | QDir::System);
    return std::all_of(files.begin(), files.end(), [&](const QFileInfo &file) {
        return place(file.filePath(), destination.filePath(file.fileName()));
    });
}

// The command that runs `program` (an executable of this build, its libraries in the build's lib/ folder) with
// `arguments` as "nobody", with `environment` ("NAME=value") added. `folder` holds the placed files and must outlive
// the run; the program sees itself as run from there.
inline Command command(const QTemporaryDir &folder, const QString &program, const QStringList &arguments,
                       const QStringList &environment = {})
{
    const QFileDevice::Permissions enterable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!folder.isValid() || !QFile::setPermissions(folder.path(), enterable))
        return {};
    const QFileInfo executable(program);
    const QDir reachable(folder.path());
    const QString placed = reachable.filePath(executable.fileName());
    if (!placeFiles(executable.dir().filePath(QStringLiteral("../lib")), {"*.so", "*.so.*"}, reachable)
        || !place(executable.filePath(), placed))
        return {};
    QStringList settings{"LD_LIBRARY_PATH=" + reachable.path()};
    const QString tools = qEnvironmentVariable("KESTRO_TOOLS_DIR");
    if (!tools.isEmpty()) {
        const QString placedTools = reachable.filePath(QStringLiteral("tools"));
        if (!reachable.mkdir(QStringLiteral("tools")) || !placeFiles(tools, {}, placedTools))
            return {};
        settings << "KESTRO_TOOLS_DIR=" + placedTools;
    }
    return {QStringLiteral("/usr/bin/setpriv"),
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env"} + settings + environment
                + QStringList{placed} + arguments};
}

} // namespace KSTAnotherUser
