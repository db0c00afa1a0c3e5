// Commands without the segmenting options are stock ffmpeg's; bad segmenting options start nothing.
#include "SegmenterTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace segmenter_test;

class TestPassThrough : public QObject
{
    Q_OBJECT

private slots:
    void behavesAsStock_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        // The "file:" prefix is kept so stock ffmpeg and the front end both see the same explicit
        // protocol.
        const QString movie = "file:" + clip("picture-25fps.mkv");
        const QString subtitles = "file:" + clip("cue-6-8s.srt");
        QFile srt(clip("cue-6-8s.srt"));
        QVERIFY(srt.open(QIODevice::ReadOnly));
        QTest::newRow("snapshot") << commonArguments()
                + QStringList{"-ss",
                              "5.00000",
                              "-i",
                              movie,
                              "-f",
                              "image2",
                              "-frames:v",
                              "1",
                              "-map",
                              "0:0",
                              "-q:v",
                              "3",
                              "-filter:v",
                              "scale='if(gt(a,1),-1,min(iw,820))':'if(gt(a,1),"
                              "min(ih,520),-1)'",
                              "pipe:1"}
                                  << QByteArray();
        QTest::newRow("subtitle extraction")
            << commonArguments() + QStringList{"-i", subtitles, "-map", "0:0", "-f", "srt", "pipe:1"} << QByteArray();
        // Only this row feeds stdin, so both programs read the same subtitle bytes from pipe:0.
        QTest::newRow("subtitle conversion")
            << commonArguments() + QStringList{"-i", "pipe:0", "-f", "srt", "pipe:1"} << srt.readAll();
        // A failing command must also match: same exit code and the same (empty) standard output.
        QTest::newRow("missing input") << commonArguments()
                + QStringList{"-i", "file:/nonexistent/movie.mkv", "-f", "srt", "pipe:1"}
                                       << QByteArray();
    }

    void behavesAsStock()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        // Both runs get identical arguments, environment and input; standard error is not
        // compared, only crash state, exit code and stdout bytes.
        const Finished stock = run(stockFfmpeg(), arguments, {}, input);
        const Finished ours = run(frontEnd(), arguments, {}, input);
        QVERIFY(!stock.timedOut && !ours.timedOut);
        QCOMPARE(ours.crashed, stock.crashed);
        QCOMPARE(ours.exitCode, stock.exitCode);
        QVERIFY(ours.out == stock.out);
    }

    void badSegmentingOptionsStartNothing_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("missing value") << QStringList{"--segment-length"};
        QTest::newRow("not a number") << QStringList{"--segment-length", "abc"};
        QTest::newRow("zero length") << QStringList{"--segment-length", "0"};
        QTest::newRow("negative offset") << QStringList{"--segment-offset", "-5"};
        QTest::newRow("key frames only 2") << QStringList{"--segment-iframe-only", "2"};
    }

    void badSegmentingOptionsStartNothing()
    {
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        const QString marker = dir.filePath("started");
        // The fake stock binary leaves a marker file when started, so its absence shows the front
        // end never launched a child.
        const QString fake = writeFake(dir.path(), "ffmpeg", "touch '" + marker.toUtf8() + "'\necho output\n");
        // The options may stand anywhere; a missing value is the last argument.
        QStringList arguments =
            commonArguments() + QStringList{"-i", "file:" + clip("picture-25fps.mkv"), "-f", "mpegts", "pipe:1"};
        // A one-word option is the case of a missing value, so it goes last; two-word options go
        // first to show their position does not matter.
        if (options.size() == 1)
            arguments << options;
        else
            arguments = options + arguments;
        const Finished finished = run(frontEnd(), arguments, environmentWithStock(fake));
        QCOMPARE(finished.exitCode, 2);
        QVERIFY(finished.out.isEmpty());
        // Refusal is reported on exactly one line of standard error.
        QCOMPARE(finished.err.count('\n'), 1);
        QVERIFY(!QFile::exists(marker));
    }

    void missingStockBinary_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("segmenting") << commonArguments()
                + QStringList{"--segment-length", "5", "-i", "file:x.mkv", "-f", "mpegts", "pipe:1"};
        QTest::newRow("pass-through") << commonArguments() + QStringList{"-i", "file:x.mkv", "-f", "srt", "pipe:1"};
    }

    void missingStockBinary()
    {
        QFETCH(QStringList, arguments);
        // Both segmenting and pass-through commands must report a missing stock binary the same
        // way.
        const Finished finished = run(frontEnd(), arguments, environmentWithStock("/nonexistent/ffmpeg"));
        // 127 is the usual shell exit status for a command that cannot be found.
        QCOMPARE(finished.exitCode, 127);
        QVERIFY(finished.out.isEmpty());
        // The message names the path that could not be run.
        QVERIFY(finished.err.contains("/nonexistent/ffmpeg"));
    }

    void misalignedOutputPassesUncut()
    {
        QTemporaryDir dir;
        // A 188-byte transport packet beginning with the 0x47 sync byte.
        QByteArray packet(188, '\0');
        packet[0] = 0x47;
        // The 100 filler bytes after the first packet break 188-byte alignment, so the later
        // packets no longer start on packet boundaries.
        const QByteArray bytes = packet + QByteArray(100, 'x') + kSeparator + packet + packet;
        QFile data(dir.filePath("output"));
        QVERIFY(data.open(QIODevice::WriteOnly) && data.write(bytes) == bytes.size());
        data.close();
        // The fake replaces its shell with cat, so the front end receives exactly these bytes as
        // the child's output.
        const QString fake = writeFake(dir.path(), "ffmpeg", "exec cat '" + data.fileName().toUtf8() + "'\n");
        const Finished finished =
            run(frontEnd(), iframeCommand(clip("picture-25fps.mkv"), 0), environmentWithStock(fake));
        QCOMPARE(finished.exitCode, 0);
        // Misaligned output must come through byte for byte, uncut, with a zero exit status.
        QVERIFY(finished.out == bytes);
        // One line of standard error is expected alongside the unchanged output.
        QCOMPARE(finished.err.count('\n'), 1);
    }
};

QTEST_GUILESS_MAIN(TestPassThrough)
#include "tst_passthrough.moc"
