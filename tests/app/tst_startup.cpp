/*
 * Checks that kestro and kestro-serve both answer --version with the same "kestro <version>" line,
 * and that KSTStartup::prepareProcess sets the organisation name, the display name and the desktop
 * file name.
 */
#include "app/KSTStartup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <unistd.h>

// What both executables do first: the identity they report and show, and a write to a pipe without a reader that fails
// instead of ending the process.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void bothExecutablesReportTheSameIdentity_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("kestro") << QStringLiteral(KST_KESTRO_EXECUTABLE);
        QTest::newRow("kestro-serve") << QStringLiteral(KST_KESTRO_SERVE_EXECUTABLE);
    }

    void bothExecutablesReportTheSameIdentity()
    {
        QFETCH(QString, executable);
        QProcess process;
        process.start(executable, {QStringLiteral("--version")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QStringLiteral("kestro %1\n").arg(QStringLiteral(KESTRO_VERSION)));
    }

    void writingToAPipeWithoutReaderFails()
    {
        KSTStartup::prepareProcess();
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Norva"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Kestro"));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("com.norva.kestro"));
        // With the read end closed first, a write would normally raise SIGPIPE and end the test
        // process. After prepareProcess it must instead return -1 with errno set to EPIPE.
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        ::close(ends[0]);
        const char byte = 'x';
        QCOMPARE(::write(ends[1], &byte, 1), ssize_t(-1));
        QCOMPARE(errno, EPIPE);
        ::close(ends[1]);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
