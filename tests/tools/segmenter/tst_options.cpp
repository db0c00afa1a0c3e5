// The segmenting options' rewriting of the stock command line, rule by rule.
#include "CommandLine.h"

#include <QTest>

using kst::segmenter::parseCommandLine;
using kst::segmenter::rewriteSubtitleStart;

namespace {

// Converts through UTF-8, so each argument keeps its non-ASCII characters on the way to
// parseCommandLine.
std::vector<std::string> toStd(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &item : list)
        out.push_back(item.toStdString());
    return out;
}

QStringList toQt(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &item : list)
        out << QString::fromStdString(item);
    return out;
}

// A command line from its words, separated by single spaces.
QStringList words(const char *text)
{
    // Splitting on one space means a doubled space would yield an empty word, so the rows below
    // keep single spaces.
    return QString::fromLatin1(text).split(u' ');
}

// What the front-end puts in front of the output, for a run starting at this offset.
QStringList outputFlags(const QString &offset)
{
    // Expected between the child's own arguments and its final output argument; the offset text is
    // passed on exactly as the user wrote it, e.g. "7.5" stays "7.5".
    return {"-muxdelay",      "0.7", "-avoid_negative_ts", "disabled", "-output_ts_offset", offset,
            "-flush_packets", "0",   "-pes_payload_size",  "0"};
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void subtitleStart_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QString>("rewritten");
        // clang-format off
        QTest::newRow("shifted")        << "subtitles=filename=a.srt:si=0:charenc=UTF-8:ss=5"
                                        << "setpts=PTS+5/TB,subtitles=filename=a.srt:si=0:charenc=UTF-8,setpts=PTS-5/TB";
        // The ss value is moved out of the subtitles options into a setpts shift before it and the
        // opposite shift after it; filters after the subtitles one keep their place.
        QTest::newRow("rest kept")      << "subtitles=filename=a.srt:si=0:ss=7.5,setsar=sar=1"
                                        << "setpts=PTS+7.5/TB,subtitles=filename=a.srt:si=0,setpts=PTS-7.5/TB,setsar=sar=1";
        // A zero start needs no shift, so ss is dropped and no setpts pair is added.
        QTest::newRow("zero removed")   << "subtitles=filename=a.srt:si=0:ss=0,setsar=sar=1"
                                        << "subtitles=filename=a.srt:si=0,setsar=sar=1";
        // The ss=3 sits inside an escaped filename, so it must not be taken as an option; only the
        // trailing ss=5 is rewritten.
        QTest::newRow("escaped in path")<< "subtitles=filename=a\\\\:ss=3\\,b.srt:si=0:ss=5"
                                        << "setpts=PTS+5/TB,subtitles=filename=a\\\\:ss=3\\,b.srt:si=0,setpts=PTS-5/TB";
        // A true result means the chain was accepted, not that it changed: nothing outside the
        // path is an ss, so the text stays identical.
        QTest::newRow("only in path")   << "subtitles=filename=a\\\\:ss=3.srt:si=0"
                                        << "subtitles=filename=a\\\\:ss=3.srt:si=0";
        // clang-format on
    }

    void subtitleStart()
    {
        QFETCH(QString, chain);
        QFETCH(QString, rewritten);
        std::string text = chain.toStdString();
        // rewriteSubtitleStart edits the string in place and reports success.
        QVERIFY(rewriteSubtitleStart(text));
        QCOMPARE(QString::fromStdString(text), rewritten);
    }

    void malformedSubtitleStartIsRefused()
    {
        // A non-numeric ss cannot become a setpts shift, so parsing must fail instead of passing
        // it through.
        const auto parsed =
            parseCommandLine(toStd({"--segment-length", "5", "-vf", "subtitles=filename=a.srt:ss=abc", "pipe:1"}));
        QVERIFY(!parsed.error.empty());
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("child");
        // Compared in 90 kHz ticks as 126000 plus a number of seconds times 90000; e.g. the
        // fractional row's offset 7.5 s gives 126000 + 675000.
        QTest::addColumn<qint64>("firstBoundary");
        QTest::addColumn<bool>("keyFramesOnly");
        QTest::addColumn<bool>("dropsLead");
        // The segmenting options may sit between ordinary arguments; they are removed and the rest
        // keep their order. Across the rows, keyFramesOnly is false only after
        // "--segment-iframe-only 0", and dropsLead is true only when the offset is not zero.
        QTest::newRow("options anywhere")
            << words("--segment-length 5 --segment-offset 15 -ss 15 -i m -f mpegts --segment-iframe-only 0 -c:v copy "
                     "pipe:1")
            << words("-ss 15 -i m -f mpegts -c:v copy") + outputFlags("15") + words("pipe:1")
            << qint64(126000 + 15 * 90000) << false << true;
        // No --segment-length is given here, yet the expected boundary uses 5 seconds.
        QTest::newRow("stream copy from the start")
            << words("--segment-offset 0 --segment-iframe-only 0 -i m pipe:1")
            << words("-i m") + outputFlags("0") + words("pipe:1") << qint64(126000 + 5 * 90000) << false << false;
        // With a lavfi input and no output -t, -shortest is added just before the output so the
        // generated picture ends with the real input.
        QTest::newRow("lavfi bounded") << words(
            "--segment-length 5 --segment-offset 0 -i a -f lavfi -i color=color=black -f mpegts pipe:1")
                                       << words("-i a -f lavfi -i color=color=black -f mpegts") + outputFlags("0")
                + words("-shortest pipe:1")
                                       << qint64(126000 + 5 * 90000) << true << false;
        // An output -t ends the run by itself: -shortest would drop the sound encoder's last frames.
        QTest::newRow("lavfi bounded by -t")
            << words("--segment-length 5 --segment-offset 0 -i a -f lavfi -i color=color=black -t 17 pipe:1")
            << words("-i a -f lavfi -i color=color=black -t 17") + outputFlags("0") + words("pipe:1")
            << qint64(126000 + 5 * 90000) << true << false;
        QTest::newRow("fractional") << words("--segment-length 1 --segment-offset 7.5 -i m pipe:1")
                                    << words("-i m") + outputFlags("7.5") + words("pipe:1") << qint64(126000 + 675000)
                                    << true << true;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, child);
        QFETCH(qint64, firstBoundary);
        QFETCH(bool, keyFramesOnly);
        QFETCH(bool, dropsLead);
        const auto parsed = parseCommandLine(toStd(arguments));
        QVERIFY2(parsed.error.empty(), parsed.error.c_str());
        // Any --segment-* option switches segmenting on; the grid is checked only on that path.
        QVERIFY(parsed.invocation.segmenting);
        QCOMPARE(toQt(parsed.invocation.childArguments), child);
        QCOMPARE(parsed.invocation.grid.firstBoundary, firstBoundary);
        QCOMPARE(parsed.invocation.grid.keyFramesOnly, keyFramesOnly);
        QCOMPARE(parsed.invocation.grid.dropsLead, dropsLead);
    }

    void outputMustBeStandardOutput()
    {
        // Segmenting needs the output to be pipe:1, so a file output is refused with an error.
        QVERIFY(!parseCommandLine(toStd({"--segment-length", "5", "-i", "m", "out.ts"})).error.empty());
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
