#include "app/KSTStartup.h"

#include "util/KSTProcess.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLibraryInfo>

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
    // Qt's D-Bus thread keeps handling messages until Qt's own exit handler stops it, after main() has returned.
    // Qt 6.4 makes its D-Bus type tables on that thread, after the object whose exit handler stops it, so at exit
    // the tables go first, and a message handled meanwhile meets types that no longer exist ("Trying to construct
    // an instance of an invalid type"). Made here, before any bus connection, the tables outlive the thread.
    QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
}

void KSTStartup::applicationCreated()
{
    QLibraryInfo::path(QLibraryInfo::PrefixPath);
}
