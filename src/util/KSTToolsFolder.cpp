#include "util/KSTToolsFolder.h"

#include <QCoreApplication>
#include <QDir>

QString KSTToolsFolder::path()
{
    const QString overridden = qEnvironmentVariable("KESTRO_TOOLS_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../libexec/kestro");
}
