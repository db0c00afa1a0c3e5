/*
 * Runs the kestro executable with --smoke under a temporary home and checks what it reports. With
 * the prober from KESTRO_TOOLS_DIR it must print exactly one line naming its version, its log
 * folder, its tools folder and ffprobe's version, and write one log file with no warning in it.
 * With a tools folder whose ffprobe is missing, not executable or failing, it must exit with
 * status 1, print nothing on stdout, and name the tool, the folder and the reason on stderr.
 * runSmoke builds the child's environment and collects its output, and makeToolsFolder writes a
 * small ffprobe shell script with chosen permissions.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Outcome of one smoke run. exitCode stays -1 when the run did not finish in time, because
// runSmoke then returns a default Run and every later check fails.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TestSmoke : public QObject
{
    Q_OBJECT

private:
    // State, config and the tool folders all live under it, so no run touches the user's own
    // folders.
    QTemporaryDir m_home;

    // Points XDG_STATE_HOME and XDG_CONFIG_HOME into m_home. KESTRO_TOOLS_DIR is set only for a
    // non-empty toolsFolder; otherwise the inherited environment's value, if any, stays.
    Run runSmoke(const QString &toolsFolder)
    {
        QProcess kestro;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        if (!toolsFolder.isEmpty())
            environment.insert(QStringLiteral("KESTRO_TOOLS_DIR"), toolsFolder);
        kestro.setProcessEnvironment(environment);
        kestro.start(QStringLiteral(KST_KESTRO_EXECUTABLE), {QStringLiteral("--smoke")});
        if (!kestro.waitForFinished(60000))
            return {};
        return {kestro.exitCode(), QString::fromUtf8(kestro.readAllStandardOutput()),
                QString::fromUtf8(kestro.readAllStandardError())};
    }

    // Writes prober as <m_home>/<name>/ffprobe and sets the permissions only after closing it, so
    // a script can be left without the execute bit. Returns an empty string when the file cannot
    // be opened.
    QString makeToolsFolder(const QString &name, const QByteArray &prober, QFile::Permissions permissions)
    {
        const QString folder = m_home.filePath(name);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/ffprobe"));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(prober);
        file.close();
        file.setPermissions(permissions);
        return folder;
    }

private slots:
    void printsOneLineWithTheRealProber()
    {
        // Uses the test's own KESTRO_TOOLS_DIR, so the expected line must name that same folder.
        const Run run = runSmoke(qEnvironmentVariable("KESTRO_TOOLS_DIR"));
        QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.err)));
        const QString logs = m_home.filePath(QStringLiteral("state")) + QStringLiteral("/kestro/logs");
        // Expects three dotted numbers, then both paths, each escaped because it may hold regex
        // characters, then ffprobe's version text, ending in a single newline.
        const QRegularExpression line(
            QStringLiteral("^kestro \\d+\\.\\d+\\.\\d+ \\| logs %1 \\| tools %2 \\| ffprobe version \\S+.*\n$")
                .arg(QRegularExpression::escape(logs),
                     QRegularExpression::escape(qEnvironmentVariable("KESTRO_TOOLS_DIR"))));
        QVERIFY2(line.match(run.out).hasMatch(), qPrintable(run.out));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

        // Logging was set up, and the bundled defaults registered without a warning.
        const QStringList files = QDir(logs).entryList({QStringLiteral("kestro-*.log")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile log(logs + u'/' + files.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("[I] KSTSmokeCheck.cpp:")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("[W]")), qPrintable(text));
    }

    void namesAToolThatCannotRun_data()
    {
        QTest::addColumn<QByteArray>("prober"); // empty: no prober at all
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << true << "No such file or directory";
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\necho hi\n") << false << "Permission denied";
        QTest::newRow("fails") << QByteArray("#!/bin/sh\necho broken >&2\nexit 3\n") << true << "status 3";
    }

    void namesAToolThatCannotRun()
    {
        QFETCH(QByteArray, prober);
        QFETCH(bool, executable);
        QFETCH(QString, reason);
        // The missing case names a folder "empty" that is never created, so ffprobe cannot be
        // found. Otherwise the data tag names the folder, with spaces turned into hyphens: "not
        // executable" becomes not-executable.
        const QString folder = prober.isEmpty()
            ? m_home.filePath(QStringLiteral("empty"))
            : makeToolsFolder(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'), prober,
                              QFile::ReadOwner | QFile::WriteOwner
                                  | (executable ? QFile::ExeOwner : QFile::Permissions()));
        const Run run = runSmoke(folder);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(QStringLiteral("ffprobe")) && run.err.contains(folder) && run.err.contains(reason),
                 qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "tst_smoke.moc"
