#pragma once

// What the scripting and MPRIS tests share for the whole run: settings of their own over the shipped defaults,
// the real prober, three generated two-second clips, a desktop entry, and the name com.norva.kestro on the
// test's session bus.

#include "PlayerTestSupport.h"
#include "ScriptingBusRig.h"

#include <QTest>

class ScriptingTestEnvironment final
{
public:
    // Fails the running test function when something is missing.
    void setUp()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
        QVERIFY(m_folder.isValid() && m_tools.isValid());
        PlayerTestSupport::isolateSettings(m_folder);
        QVERIFY(PlayerTestSupport::useProbeOnlyTools(m_tools));
        for (const char *name : {"Morning.mkv", "Noon.mkv", "Night.mkv"}) {
            m_clips << m_folder.filePath(name);
            QVERIFY(PlayerTestSupport::makeClip(m_clips.last(), 2));
        }
        m_desktopEntry = m_folder.filePath(QStringLiteral("com.norva.kestro.desktop"));
        QVERIFY(KSTGeneratedClips::writeFile(m_desktopEntry,
                                             "[Desktop Entry]\nType=Application\nName=Kestro\n"
                                             "MimeType=video/mp4;video/x-matroska;\n"));
        m_defaults = PlayerTestSupport::makeDefaults(m_folder.filePath(QStringLiteral("scripting.ini")));
        QVERIFY(QDBusConnection::sessionBus().registerService(ScriptingBusRig::ScriptingService));
    }

    KSTUserDefaults &defaults() const { return *m_defaults; }
    const QString &desktopEntry() const { return m_desktopEntry; }
    const QStringList &clips() const { return m_clips; }

    // Loaded movies of the first `count` clips, new objects on every call.
    QList<KSTMoviePtr> movies(int count) const
    {
        QList<KSTMoviePtr> movies;
        for (int i = 0; i < count; ++i)
            movies << PlayerTestSupport::loadedMovie(m_clips.at(i));
        return movies;
    }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QStringList m_clips;
    QString m_desktopEntry;
    std::unique_ptr<KSTUserDefaults> m_defaults;
};
