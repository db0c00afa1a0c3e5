#include "LogCapture.h"
#include "ui/KSTKeepAwakeActivity.h"

#include <QDBusConnection>
#include <QTemporaryDir>
#include <QTest>

// Without a system bus nothing can be held: the first attempt says so once, later ones stay quiet.
class TestKeepAwakeWithoutBus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void saysSoOnce()
    {
        // An address where no bus answers.
        const QDBusConnection bus = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("no-bus")), QStringLiteral("system"));
        QVERIFY(!bus.isConnected());
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            KSTKeepAwakeActivity activity(bus, QStringLiteral("User requested AirPlay playback"));
            QVERIFY(!activity.isHeld());
        }
        const QStringList warnings = log.texts(KSTLogFlagWarning);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("Cannot keep the system awake during playback")),
                 qPrintable(warnings.first()));
    }
};

QTEST_MAIN(TestKeepAwakeWithoutBus)
#include "tst_keep_awake_without_bus.moc"
