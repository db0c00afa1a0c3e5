#include "app/KSTStartup.h"

#include "util/KSTProcess.h"

#include <QCoreApplication>

void KSTStartup::prepareProcess()
{
    KSTProcess::ignoreSigpipe();
    // The identity is kept by Qt before the application object exists, which takes it over.
    QCoreApplication::setOrganizationName(QStringLiteral("Norva"));
    QCoreApplication::setApplicationName(QStringLiteral("kestro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRO_VERSION));
}
