/*
 * Tests KSTSystemSleepMonitor, the shared monitor that reports logind's announcement of sleep and
 * keeps logind's delay inhibitor open while KSTSleepDelayHold objects exist. initTestCase starts a
 * private bus, so every test depends on it running first. Each test then claims logind's
 * well-known name on a connection of its own, and the second test also exports FakeLogindManager
 * to answer the inhibitor request. cleanupTestCase stops the daemon after the last test.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "media/KSTSleepDelayHold.h"
#include "media/KSTSystemSleepMonitor.h"

#include "FakeLogindManager.h"

// The monitor against a stand-in for logind: a private dbus-daemon that the test hands the monitor as its system bus,
// and a connection of the test's own that owns "org.freedesktop.login1".
class TestSystemSleepMonitor : public QObject
{
    Q_OBJECT
private:
    QProcess m_daemon;
    QString m_address;

    // The signal comes from logind's object path and interface. The bus fills in the sender from
    // the connection, which is how the monitor can tell logind from the impostor. true means the
    // machine is about to sleep.
    static void emitPrepareForSleep(QDBusConnection &connection, bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        QVERIFY(connection.send(signal));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // --print-address=1 writes the bus address to standard output, and --nofork keeps the
        // daemon as this QProcess so terminate reaches it.
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_daemon.waitForStarted());
        // The address arrives some time after the daemon starts, so the test polls for a full
        // line.
        QTRY_VERIFY(m_daemon.canReadLine());
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // The monitor gets this connection in place of the real system bus.
        KSTSystemSleepMonitor::shared().listen(QDBusConnection::connectToBus(m_address, QStringLiteral("system")));
    }

    void cleanupTestCase()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void reportsOnlyLogindsSleepAnnouncement()
    {
        QDBusConnection logind = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-logind"));
        QVERIFY(logind.isConnected());
        // Owning the name makes this connection logind in the monitor's eyes. The impostor below
        // shares the bus but owns no name.
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        QDBusConnection impostor = QDBusConnection::connectToBus(m_address, QStringLiteral("impostor"));
        QVERIFY(impostor.isConnected());

        KSTSystemSleepMonitor *monitor = &KSTSystemSleepMonitor::shared();
        QVERIFY(monitor->isListening());
        int onMainThread = 0;
        QSignalSpy willSleep(monitor, &KSTSystemSleepMonitor::willSleep);
        connect(monitor, &KSTSystemSleepMonitor::willSleep, this,
                [&] { onMainThread += QThread::currentThread() == QCoreApplication::instance()->thread(); });

        emitPrepareForSleep(impostor, true); // not logind: ignored
        emitPrepareForSleep(logind, false);  // waking up: ignored
        emitPrepareForSleep(logind, true);
        QTRY_COMPARE(willSleep.count(), 1);
        // Leaves time for a late duplicate or a wrongly accepted signal to arrive before the count
        // is checked again.
        QTest::qWait(100); // room for a wrong second report
        QCOMPARE(willSleep.count(), 1);
        QCOMPARE(onMainThread, 1);
    }

    // The inhibitor is taken with the first hold, kept while any hold lives, and closed with the last; a hold
    // dropped before logind answers closes the answer's descriptor at once.
    void holdsTheDelayInhibitorWhileAnyHoldLives()
    {
        QDBusConnection logind = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-logind"));
        QVERIFY(logind.isConnected());
        FakeLogindManager manager;
        QVERIFY(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                      QDBusConnection::ExportScriptableSlots));
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(KSTSystemSleepMonitor::shared().isListening());

        auto first = std::make_unique<KSTSleepDelayHold>();
        auto second = std::make_unique<KSTSleepDelayHold>();
        // Two live holds still make only one inhibitor request.
        QTRY_COMPARE(manager.calls, 1);
        // The request is what, who, why and mode, with "delay" asking logind to delay sleep rather
        // than block it.
        QCOMPARE(manager.lastArguments, QStringList({"sleep", "Kestro", "Stopping playback on the receiver", "delay"}));
        QTRY_VERIFY(KSTSystemSleepMonitor::shared().isDelayingSleep());
        QCOMPARE(manager.readEndState(), 0);
        first.reset();
        QCOMPARE(manager.readEndState(), 0);
        second.reset();
        // Only dropping the last hold closes the descriptor, which readEndState reports as -1.
        QCOMPARE(manager.readEndState(), -1);
        QVERIFY(!KSTSystemSleepMonitor::shared().isDelayingSleep());

        {
            // Destroyed at once, likely before logind answers. The test expects a second request,
            // the answer's descriptor closed on arrival, and no further request.
            KSTSleepDelayHold shortLived;
        }
        QTRY_COMPARE(manager.calls, 2);
        QTRY_COMPARE(manager.readEndState(), -1);
        QCOMPARE(manager.calls, 2);
    }
};

// Starts without a GUI. Qt's D-Bus support needs the event loop that QTest runs.
QTEST_GUILESS_MAIN(TestSystemSleepMonitor)
#include "tst_systemsleepmonitor.moc"
