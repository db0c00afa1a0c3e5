#include "LogCapture.h"
#include "ui/KSTKeepAwakeActivity.h"

#include <QTemporaryDir>
#include <QTest>

// Without a system bus nothing can be held: the first attempt says so once, later ones stay quiet.
class TestKeepAwakeWithoutBus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_folder.filePath("no-bus")));
    }

    void saysSoOnce()
    {
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            KSTKeepAwakeActivity activity(QStringLiteral("User requested AirPlay playback"));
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
