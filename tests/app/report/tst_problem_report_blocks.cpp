// The diagnostic text of a problem report: each block from fakes of the disk, the processor file and the
// discovery managers, and the whole text in its order.
#include "FakeDiscoveryManager.h"
#include "FakeNetService.h"
#include "TestDevice.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "app/report/KSTProblemReport.h"
#include "app/report/KSTProblemReportBlocks.h"
#include "cast/KSTChromecastDevice.h"
#include "media/KSTAudioTrack.h"
#include "media/KSTMovie.h"
#include "media/KSTSubtitleTrack.h"
#include "util/NVByteCountFormatter.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace KSTProblemReportBlocks;

namespace {

// Writes the bytes into a file inside the temporary folder and returns its path. If the file
// cannot be opened, or fewer bytes are written than given, qFatal stops the whole run, so no test
// goes on with a short file.
QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Builds one version-history record with the three keys that versionHistory reads. The
// missing-short-version row deletes one key from this map afterwards.
QVariantMap historyEntry(const QString &shortVersion, const QString &bundleVersion, const QDateTime &date)
{
    return {{QStringLiteral("ShortBundleVersion"), shortVersion},
            {QStringLiteral("BundleVersion"), bundleVersion},
            {QStringLiteral("Date"), date}};
}

} // namespace

class TestProblemReportBlocks : public QObject
{
    Q_OBJECT

private slots:
    // With no error, movie or version history set, only two blocks appear. Each block is two
    // newlines, a dashed title and two more newlines, followed by its text.
    void emptyReportHasSystemAndDevicesOnly()
    {
        QTemporaryDir folder;
        KSTProblemReport::Environment environment;
        // 1 << 40 bytes is 1 TiB. That is above the 2 GiB (2147483648) limit, past which
        // systemInformation drops the disk line, so the expected text begins directly with the CPU
        // line.
        environment.availableDiskspace = [] { return std::optional<quint64>(quint64(1) << 40); };
        environment.cpuinfoPath = writeFile(folder, "cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n");
        KSTProblemReport report(environment);
        report.generateDiagnosticInfo();
        QCOMPARE(report.diagnosticInfo(),
                 QStringLiteral("\n\n--------- System information ---------\n\nCPU: Test CPU @ 3.00GHz\n\n\n"
                                "--------- Airplay devices ---------\n\nNo remote devices found."));
        // No movie is set, so the fragment checkbox starts unticked.
        QVERIFY(!report.includeFragment());
    }

    void blocksComeInOrder()
    {
        QTemporaryDir folder;
        KSTProblemReport::Environment environment;
        // A cpuinfo path that does not exist yields no model name, which the block prints as
        // "(null)".
        environment.cpuinfoPath = folder.filePath("missing");
        // An empty list, unlike an unset QVariant, makes versionHistory return an empty string
        // rather than no value. The Version history block therefore still appears, with nothing
        // under its title.
        environment.versionHistory = QVariantList{};
        KSTProblemReport report(environment);
        KSTError error(QStringLiteral("KSTMovieLoadingErrorDomain"), 3);
        // The log value stored under this key in the error's user info is the text that ends up in
        // the File info block, even though no movie is set.
        error.setUserInfoValue(QStringLiteral("KSTMovieLoadingLogKey"), QStringLiteral("probe said no"));
        report.setReportError(error);
        report.generateDiagnosticInfo();
        const QString text = report.diagnosticInfo();
        QVERIFY(
            text.startsWith(QStringLiteral("\n\n--------- Error info ---------\n\nKSTMovieLoadingErrorDomain (3)")));
        // The environment leaves availableDiskspace unset here, and the report then prints the
        // line used for an unreadable disk.
        QVERIFY(text.contains(QStringLiteral("Available diskspace could not be determined.\n\nCPU: (null)\n")));
        const QStringList titles = {"Error info", "System information", "Airplay devices", "Version history",
                                    "File info"};
        // Each title is searched from the position of the previous hit. A missing title gives -1
        // and a title out of order cannot be found after `at`, so found >= at fails in both cases.
        qsizetype at = 0;
        for (const QString &title : titles) {
            const qsizetype found =
                text.indexOf(QStringLiteral("--------- ") + title + QStringLiteral(" ---------"), at);
            QVERIFY2(found >= at, qPrintable(title));
            at = found;
        }
        // The Track selection block needs a movie, and none is set.
        QVERIFY(!text.contains(QStringLiteral("Track selection")));
        QVERIFY(text.endsWith(QStringLiteral("--------- Version history ---------\n\n\n\n"
                                             "--------- File info ---------\n\nprobe said no\n\n")));
    }

    // The rows show that the disk line appears only up to and including 2 GiB. 2147483648 is
    // printed, while 2147483649 and the largest quint64 are left out. Zero free bytes is still
    // printed. No value gives the "could not be determined" line, and a missing CPU prints
    // "(null)".
    void systemInformation_data()
    {
        QTest::addColumn<std::optional<quint64>>("freeBytes");
        QTest::addColumn<std::optional<QString>>("cpu");
        QTest::addColumn<QString>("expected");
        const QString cpu = QStringLiteral("CPU: Test\n");
        QTest::newRow("2 GiB") << std::optional<quint64>(2147483648u) << std::optional<QString>("Test")
                               << QStringLiteral("Available diskspace: ")
                + NVByteCountFormatter::stringFromByteCount(2147483648) + QStringLiteral("\n\n") + cpu;
        QTest::newRow("2 GiB + 1") << std::optional<quint64>(2147483649u) << std::optional<QString>("Test") << cpu;
        QTest::newRow("huge") << std::optional<quint64>(~quint64(0)) << std::optional<QString>("Test") << cpu;
        QTest::newRow("none free") << std::optional<quint64>(0) << std::optional<QString>("Test")
                                   << QStringLiteral("Available diskspace: ")
                + NVByteCountFormatter::stringFromByteCount(0) + QStringLiteral("\n\n") + cpu;
        QTest::newRow("unreadable") << std::optional<quint64>() << std::optional<QString>("Test")
                                    << QStringLiteral("Available diskspace could not be determined.\n\n") + cpu;
        // 1 TiB is over the limit, so only the CPU line is left.
        QTest::newRow("no cpu") << std::optional<quint64>(quint64(1) << 40) << std::optional<QString>()
                                << QStringLiteral("CPU: (null)\n");
    }

    void systemInformation()
    {
        QFETCH(std::optional<quint64>, freeBytes);
        QFETCH(std::optional<QString>, cpu);
        QFETCH(QString, expected);
        QCOMPARE(KSTProblemReportBlocks::systemInformation(freeBytes, cpu), expected);
    }

    // The first "model name" line wins even when several processors are listed. A file with no
    // such line, such as one with only a Hardware line, and an empty file both give no value.
    void cpuModelName_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("first of many") << QByteArray("processor\t: 0\nmodel name\t: First\n\nprocessor\t: 1\n"
                                                     "model name\t: Second\n")
                                       << std::optional<QString>("First");
        QTest::newRow("none") << QByteArray("processor\t: 0\nHardware\t: BCM2835\n") << std::optional<QString>();
        QTest::newRow("empty file") << QByteArray() << std::optional<QString>();
    }

    void cpuModelName()
    {
        QFETCH(QByteArray, contents);
        QFETCH(std::optional<QString>, expected);
        QTemporaryDir folder;
        QCOMPARE(KSTProblemReportBlocks::cpuModelName(writeFile(folder, "cpuinfo", contents)), expected);
        // A path that does not exist also gives no value rather than an error.
        QCOMPARE(KSTProblemReportBlocks::cpuModelName(folder.filePath("missing")), std::optional<QString>());
    }

    void cpuModelNameOfThisMachine()
    {
        // The kernel's file says it is empty until it is read: the first model name must come through anyway.
        QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
        QVERIFY(cpuinfo.open(QIODevice::ReadOnly));
        const QByteArray contents = cpuinfo.readAll();
        // The test reads the file itself with readAll, picks the first model name line, and
        // compares it with cpuModelName called with its default path.
        const qsizetype start = contents.indexOf("model name");
        // Machines whose cpuinfo has no model name line, such as those listing only Hardware,
        // cannot be checked this way.
        if (start < 0)
            QSKIP("This machine's /proc/cpuinfo names no model");
        const qsizetype end = contents.indexOf('\n', start);
        const QByteArray line = contents.mid(start, end - start);
        // Takes the text after the first colon and trims it. For example, "model name\t: Test CPU
        // @ 3.00GHz" becomes "Test CPU @ 3.00GHz".
        const QString expected = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(KSTProblemReportBlocks::cpuModelName(), std::optional<QString>(expected));
    }

    void availableDiskspaceOfRootIsReadable()
    {
        // The default path has to report free space, while a folder that does not exist has to
        // report none.
        QVERIFY(availableDiskspace().has_value());
        QVERIFY(!availableDiskspace("/no/such/folder").has_value());
    }

    // Each row reads "- Name (model, version, features", then ", unresolved" if the device has no
    // address, then ", selected" for the device passed third, and finally a closing bracket.
    void deviceRows()
    {
        FakeDiscoveryManager airplay;
        FakeDiscoveryManager cast;
        KSTMemoryKeyStore keys;
        KSTFairplayController fairplay(keys);
        const auto airplayDevice = [&keys, &fairplay](const QString &name) {
            return std::make_shared<KSTAirplayDevice>(std::make_unique<FakeNetService>(name), keys, fairplay);
        };
        auto den = airplayDevice(QStringLiteral("Den"));
        // Den gets its TXT attributes but is never resolved, so its row ends with unresolved and
        // selected.
        static_cast<FakeNetService &>(den->netService())
            .reportTXTRecord(TestDevice::txtRecord({{"model", "Model-A"}, {"srcvers", "1.2"}, {"features", "0x1F"}}));
        auto bare = airplayDevice(QStringLiteral("Attic"));
        // Attic is resolved and given an address but never gets a TXT record. All three of its
        // fields therefore print as "(null)", and no unresolved flag is shown.
        bare->resolve();
        static_cast<FakeNetService &>(bare->netService()).reportAddress();
        // The cast device reads its model and version from the md and ve keys. It has no features,
        // so that field is empty.
        auto hall = std::make_shared<KSTChromecastDevice>(
            std::make_unique<FakeNetService>(QStringLiteral("Hall"), QStringLiteral("_googlecast._tcp.")));
        static_cast<FakeNetService &>(hall->KSTRemoteDevice::netService())
            .reportTXTRecord(TestDevice::txtRecord({{"md", "Model-C"}, {"ve", "1.56"}}));
        // Listed although its attributes never came: only the managers' full sets count.
        airplay.setAvailableDevices({den, bare});
        cast.setAvailableDevices({hall});
        const QString text = remoteDeviceInformation(airplay.availableDevices(), cast.availableDevices(), den);
        QVERIFY2(text.contains(QStringLiteral("- Den (Model-A, 1.2, 0x1F, unresolved, selected)\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("- Attic ((null), (null), (null))\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("- Hall (Model-C, 1.56, , unresolved)\n")), qPrintable(text));
        // Exactly three newlines, one per device row, shows that the list has no header and no
        // other lines.
        QCOMPARE(text.count(u'\n'), 3);
        // When both lists are empty, a single sentence replaces the rows.
        QCOMPARE(remoteDeviceInformation({}, {}, den), QStringLiteral("No remote devices found."));
    }

    // Five entries are dated two days before the base date through two days after it. Only the
    // last three in list order appear (3.2 to 3.4), oldest first. They are separated by a blank
    // line, with no trailing newline, and the dates are printed in UTC as yyyy-MM-dd HH:mm:ss
    // +0000.
    void versionHistory_data()
    {
        QTest::addColumn<QVariant>("history");
        QTest::addColumn<std::optional<QString>>("expected");
        const QDateTime base(QDate(2024, 5, 1), QTime(11, 45, 12), Qt::UTC);
        QVariantList five;
        for (int i = 0; i < 5; ++i)
            five.append(historyEntry(QStringLiteral("3.%1").arg(i), QString::number(410 + i), base.addDays(i - 2)));
        QTest::newRow("five") << QVariant(five)
                              << std::optional<QString>("Version: 3.2 (412)\nDate: 2024-05-01 11:45:12 +0000\n\n"
                                                        "Version: 3.3 (413)\nDate: 2024-05-02 11:45:12 +0000\n\n"
                                                        "Version: 3.4 (414)\nDate: 2024-05-03 11:45:12 +0000");
        // The same instant is shown in a UTC+1 zone. It still prints as 11:45:12 +0000, so dates
        // are converted back to UTC. The missing short version leaves nothing before "(7)".
        QVariantMap noShort = historyEntry({}, "7", base.toTimeZone(QTimeZone(3600)));
        noShort.remove(QStringLiteral("ShortBundleVersion"));
        QTest::newRow("missing short version, other zone")
            << QVariant(QVariantList{noShort})
            << std::optional<QString>("Version:  (7)\nDate: 2024-05-01 11:45:12 +0000");
        // An empty stored list gives an empty string, while a value that was never stored gives no
        // value at all.
        QTest::newRow("empty") << QVariant(QVariantList{}) << std::optional<QString>("");
        QTest::newRow("not stored") << QVariant() << std::optional<QString>();
    }

    void versionHistory()
    {
        QFETCH(QVariant, history);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(KSTProblemReportBlocks::versionHistory(history), expected);
    }

    // When both indexes are automatic, the block gives no value: the empty expected string maps to
    // nullopt below. An explicit index produces one line carrying that index and the track's
    // description.
    void trackSelection_data()
    {
        QTest::addColumn<quint64>("audio");
        QTest::addColumn<quint64>("subtitle");
        QTest::addColumn<QString>("expected"); // "%audio%" stands for the audio track's description
        QTest::newRow("automatic") << KSTMovieTrackIndexAutomatic << KSTMovieTrackIndexAutomatic << QString();
        QTest::newRow("subtitles off") << KSTMovieTrackIndexAutomatic << quint64(KSTMovieSubtitleTrackIndexOff)
                                       << QStringLiteral("Selected subtitle track 3512381933: (null)\n");
        QTest::newRow("audio 1") << quint64(1) << KSTMovieTrackIndexAutomatic
                                 << QStringLiteral("Selected audio track 1: %audio%\n");
    }

    void trackSelection()
    {
        QFETCH(quint64, audio);
        QFETCH(quint64, subtitle);
        QFETCH(QString, expected);
        // A null movie gives no block at all.
        QCOMPARE(KSTProblemReportBlocks::trackSelection(nullptr), std::optional<QString>());
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(QStringLiteral("/movies/a.mkv")));
        KSTTrackFields fields;
        fields.codec = QStringLiteral("aac");
        // Two audio tracks share the same fields and differ only in their second argument. Index 1
        // selects the second of them, whose description replaces %audio% in the "audio 1" row.
        movie->setAudioTracks({KSTAudioTrack::create(fields, 2), KSTAudioTrack::create(fields, 6)});
        movie->setSelectedAudioTrackIndex(audio);
        movie->setSelectedSubtitleTrackIndex(subtitle);
        expected.replace(QStringLiteral("%audio%"), movie->audioTracks().value(1)->description());
        QCOMPARE(KSTProblemReportBlocks::trackSelection(movie),
                 expected.isEmpty() ? std::optional<QString>() : std::optional<QString>(expected));
    }

    void fileInformation()
    {
        QTemporaryDir folder;
        // A 3 MiB file gives the size line a known byte count to format.
        const QString path = writeFile(folder, "clip.mkv", QByteArray(3 * 1024 * 1024, 'x'));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        movie->setParseLog(QStringLiteral("ffprobe output"));
        const QString size = NVByteCountFormatter::stringFromByteCount(3 * 1024 * 1024);
        // With a movie and no error, the block is the size line and a blank line, then the movie's
        // parse log and a blank line.
        QCOMPARE(
            KSTProblemReportBlocks::fileInformation(movie, std::nullopt),
            std::optional<QString>(QStringLiteral("File size: ") + size + QStringLiteral("\n\nffprobe output\n\n")));
        KSTError error(QStringLiteral("KSTMovieLoadingErrorDomain"), 1);
        error.setUrl(QUrl::fromLocalFile(path));
        // With no movie, the size comes from the error's local file URL, and no parse log follows.
        QCOMPARE(KSTProblemReportBlocks::fileInformation(nullptr, error),
                 std::optional<QString>(QStringLiteral("File size: ") + size + QStringLiteral("\n\n")));
        error.setUrl(QUrl(QStringLiteral("https://example.invalid/movie.mp4")));
        // A non-local URL gives an empty string, not no value. Having neither a movie nor an error
        // gives no value.
        QCOMPARE(KSTProblemReportBlocks::fileInformation(nullptr, error), std::optional<QString>(QString()));
        QCOMPARE(KSTProblemReportBlocks::fileInformation(nullptr, std::nullopt), std::optional<QString>());
    }
};

QTEST_MAIN(TestProblemReportBlocks)
#include "tst_problem_report_blocks.moc"
