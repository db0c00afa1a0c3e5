#pragma once

// The application's side of the session bus as the scripting and MPRIS tests set it up: the scripting interface
// on a bus object exported on /com/norva/kestro (the name com.norva.kestro is the test's, taken once), and
// the media-keys controller with its MPRIS object, both acting on a test scripting target.

#include "TestScriptingTarget.h"
#include "app/KSTBusObject.h"
#include "app/KSTMediaKeysEventsController.h"
#include "app/KSTScriptingAdaptor.h"

#include <QDBusConnection>

struct ScriptingBusRig
{
    static inline const QString ScriptingPath = QStringLiteral("/com/norva/kestro");
    static inline const QString ScriptingService = QStringLiteral("com.norva.kestro");
    static inline const QString ScriptingInterface = QStringLiteral("com.norva.kestro");
    static inline const QString MPRISService = QStringLiteral("org.mpris.MediaPlayer2.kestro");
    static inline const QString MPRISPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString MPRISRoot = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString MPRISPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

    ScriptingBusRig(KSTUserDefaults &defaults, const QString &desktopEntryPath)
        : target(defaults)
        , scripting(&target, object)
        , mediaKeys(defaults, &target, desktopEntryPath, QDBusConnection::sessionBus())
    {
        if (!QDBusConnection::sessionBus().registerVirtualObject(ScriptingPath, &object))
            qWarning("cannot export the scripting interface");
    }
    ~ScriptingBusRig() { QDBusConnection::sessionBus().unregisterObject(ScriptingPath); }

    TestScriptingTarget target;
    KSTBusObject object;
    KSTScriptingAdaptor scripting;
    KSTMediaKeysEventsController mediaKeys;
};
