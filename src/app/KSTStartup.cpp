#include "app/KSTStartup.h"

#include "util/KSTProcess.h"

#include <QCoreApplication>
#include <QGuiApplication>

void KSTStartup::prepareProcess()
{
    KSTProcess::ignoreSigpipe();
    // The identity is kept by Qt before the application object exists, which takes it over.
    QCoreApplication::setOrganizationName(QStringLiteral("Norva"));
    QCoreApplication::setApplicationName(QStringLiteral("kestro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRO_VERSION));
    // The name stays lower case for the settings and folders it names; people read the display name, and the
    // desktop ties our windows to the desktop entry (and its actions) by the entry's name.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestro"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.norva.kestro"));
}
