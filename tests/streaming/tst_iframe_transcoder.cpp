// The i-frame transcoder: pictures from the real front-end, and preloading, cancelling and failures with a fake.
#include "TranscoderTestSupport.h"

#include "streaming/KSTIFrameTranscoder.h"

#include <algorithm>
#include <map>

using namespace transcoder_test;

namespace {

// One request's answers.
struct Picture
{
    int calls = 0;
    std::optional<QByteArray> data;
    KSTHLSData::Shortfall shortfall = KSTHLSData::Shortfall::None;
    auto completion()
    {
        return [this](const KSTHLSData &picture) {
            ++calls;
            data = picture.hasBytes() ? std::optional(picture.bytes()) : std::nullopt;
            shortfall = picture.shortfall();
        };
    }
};

// Stands in for the encoder: notes when it starts and ends, sleeps 0.3 s (or, while the file HOLD exists, for ever
// from position 33 on), fails once for a position with a FAIL-<position> file, and prints its position.
// The held sleep is exec'd: a trap that kills a background sleep can run before $! is known, and the orphan would
// then keep the output pipe, and the process with it, open for ever.
QByteArray fakeBody(const QString &folder)
{
    const QByteArray dir = folder.toUtf8();
    return "pos=; prev=\n"
           "for a in \"$@\"; do if [ \"$prev\" = --segment-offset ]; then pos=$a; fi; prev=$a; done\n"
           "echo \"start $$ $(date +%s.%N)\" >> '"
        + dir
        + "/times'\n"
          "if [ -e '"
        + dir
        + "/HOLD' ] && [ \"$pos\" -ge 33 ]; then exec sleep 600; fi\n"
          "sleep 0.3\n"
          "echo \"end $$ $(date +%s.%N)\" >> '"
        + dir
        + "/times'\n"
          "if [ -e '"
        + dir + "/FAIL-'$pos ]; then rm '" + dir
        + "/FAIL-'$pos; exit 1; fi\n"
          "printf '%s' \"$pos\"\n";
}

// Entries (position / 3) of every launch, in order of entry: two processes start at once in either order.
QList<int> launchedEntries(const RecordingTools &tools)
{
    QList<int> entries;
    for (const Launch &launch : tools.launches())
        entries << launch.valueOf(QStringLiteral("--segment-offset")).toInt() / 3;
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The most fake encoders that ran at the same time, from their start and end notes.
int mostAtOnce(const QString &folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("times")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    std::vector<std::pair<double, int>> events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            events.emplace_back(fields[2].toDouble(), fields[0] == "start" ? 1 : -1);
    }
    // At equal times an end comes first.
    std::sort(events.begin(), events.end());
    int running = 0, most = 0;
    for (const auto &[time, change] : events)
        most = std::max(most, running += change);
    return most;
}

} // namespace

class IFrameTranscoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_clip = load(clip("clip-30s.mp4"));
        QVERIFY(m_clip.video);
    }

    void picturesAtTheirPositions_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::addColumn<unsigned>("entry");
        QTest::addColumn<unsigned>("pictured"); // the entry whose picture it shows, by its time stamp
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("before"); // an entry asked for first, or -1
        QTest::newRow("entry 0") << "clip-30s.mp4" << 0u << 0u << 1 << -1;
        QTest::newRow("entry 2") << "clip-30s.mp4" << 2u << 2u << 1 << -1;
        // At 30 s, where the pictures have ended (a movie whose sound outlasts them has such an entry).
        QTest::newRow("entry 10, past the last picture") << "clip-30s.mp4" << 10u << 9u << 2 << -1;
        // 26 s of sound alone: the second run goes straight to the entry of the last picture.
        QTest::newRow("entry 9 of pictures that end at 4 s") << "sound-tail.mp4" << 9u << 1u << 2 << -1;
        // An entry with a picture asked for before is not taken for the last one.
        QTest::newRow("entry 9 of pictures that end at 4 s, after entry 0") << "sound-tail.mp4" << 9u << 1u << 2 << 0;
        QTest::newRow("entry 10, past the last picture, after entry 2") << "clip-30s.mp4" << 10u << 9u << 2 << 2;
        // Before pictures that start at 4 s: the first picture, stamped with the entry's time.
        QTest::newRow("entry 0 before late pictures") << "late-pictures.mp4" << 0u << 0u << 1 << -1;
        QTest::newRow("entry 1 before late pictures") << "late-pictures.mp4" << 1u << 1u << 1 << -1;
    }

    void picturesAtTheirPositions()
    {
        QFETCH(QString, movie);
        QFETCH(unsigned, entry);
        QFETCH(unsigned, pictured);
        QFETCH(int, runs);
        QFETCH(int, before);
        const Tracks tracks = load(clip(movie));
        QVERIFY(tracks.video);
        RecordingTools tools;
        KSTIFrameTranscoder transcoder;
        transcoder.setVideoTrack(tracks.video);
        if (before >= 0) {
            Picture earlier;
            transcoder.getSegmentDataForIFrameAtIndex(unsigned(before), earlier.completion());
            QTRY_COMPARE_WITH_TIMEOUT(earlier.calls, 1, 60000);
            QVERIFY(earlier.data);
        }
        const qsizetype earlierRuns = tools.launches().size();
        Picture picture;
        transcoder.getSegmentDataForIFrameAtIndex(entry, picture.completion());
        QTRY_COMPARE_WITH_TIMEOUT(picture.calls, 1, 60000);
        QVERIFY(picture.data && picture.data->size() > 564);
        const auto ts = segmenter_test::readTs(*picture.data);
        QVERIFY2(ts.error.empty(), ts.error.c_str());
        QVERIFY(ts.pmtPid && ts.videoPid());
        // SDT, PAT, PMT, then the picture at byte 564: the playlist addresses it there.
        QCOMPARE(ts.packets[0].pid, 0x11u);
        QCOMPARE(ts.packets[1].pid, 0u);
        QCOMPARE(ts.packets[2].pid, *ts.pmtPid);
        QCOMPARE(ts.packets[3].offset, std::size_t(564));
        QCOMPARE(ts.packets[3].pid, *ts.videoPid());
        QVERIFY(ts.packets[3].unitStart);
        QList<double> pictures;
        for (const auto &packet : segmenter_test::probePackets(*picture.data)) {
            if (packet.codecType == QLatin1String("video") && packet.pts)
                pictures << *packet.pts;
        }
        QCOMPARE(pictures.size(), 1);
        const double expected = 3.0 * pictured + 1.4;
        QVERIFY2(pictures[0] >= expected - 0.001 && pictures[0] <= expected + 0.041,
                 qPrintable(QString::number(pictures[0])));
        const auto launches = tools.launches().mid(earlierRuns);
        QCOMPARE(launches.size(), qsizetype(runs));
        QCOMPARE(launches[0].arguments.contains(QStringLiteral("-ss")), entry != 0);
        if (entry != 0)
            QVERIFY(launches[0].has({"-ss", QString::number(3 * entry)}));
        if (pictured == entry)
            return;
        QVERIFY(launches.last().has({"-ss", QString::number(3 * pictured)}));
        // What the first entry past the pictures taught answers the next ones without a run.
        Picture next;
        transcoder.getSegmentDataForIFrameAtIndex(entry + 1, next.completion());
        QTRY_COMPARE_WITH_TIMEOUT(next.calls, 1, 60000);
        QCOMPARE(next.data, picture.data);
        QCOMPARE(tools.launches().size(), earlierRuns + runs);
    }

    void largeAndTurnedPictures_data()
    {
        QTest::addColumn<QString>("movie");
        QTest::newRow("3840x2160") << QStringLiteral("uhd-1s.mp4");
        QTest::newRow("rotate=90") << QStringLiteral("rotated-90.mp4");
    }

    void largeAndTurnedPictures()
    {
        QFETCH(QString, movie);
        const Tracks tracks = load(clip(movie));
        QVERIFY(tracks.video);
        KSTIFrameTranscoder transcoder;
        transcoder.setVideoTrack(tracks.video);
        Picture picture;
        transcoder.getSegmentDataForIFrameAtIndex(0, picture.completion());
        QTRY_COMPARE_WITH_TIMEOUT(picture.calls, 1, 60000);
        QVERIFY(picture.data && !picture.data->isEmpty());
        const auto packets = segmenter_test::probePackets(*picture.data);
        QCOMPARE(std::count_if(packets.begin(), packets.end(),
                               [](const auto &packet) { return packet.codecType == QLatin1String("video"); }),
                 1);
    }

    void noVideoAnswersNoneAndStartsNothing()
    {
        RecordingTools tools;
        KSTIFrameTranscoder transcoder;
        Picture picture;
        transcoder.getSegmentDataForIFrameAtIndex(1, picture.completion());
        QCOMPARE(picture.calls, 0); // on the main queue, not inside the call
        QTRY_COMPARE(picture.calls, 1);
        QVERIFY(!picture.data);
        QVERIFY(tools.launches().isEmpty());
    }

    void preloadsAlongASteadyStride_data()
    {
        QTest::addColumn<QList<int>>("requests");
        QTest::addColumn<QList<int>>("preloaded");
        QTest::newRow("forwards") << QList<int>{10, 11, 12} << QList<int>{13, 14, 15, 16};
        QTest::newRow("forwards, then the next") << QList<int>{10, 11, 12, 13} << QList<int>{14, 15, 16, 17};
        QTest::newRow("stride 2") << QList<int>{10, 12, 14} << QList<int>{16, 18, 20, 22};
        QTest::newRow("backwards") << QList<int>{12, 11, 10} << QList<int>{9, 8, 7, 6};
        QTest::newRow("backwards past the start") << QList<int>{2, 1, 0} << QList<int>{};
        QTest::newRow("standing still") << QList<int>{10, 10, 10} << QList<int>{};
        QTest::newRow("one request") << QList<int>{10} << QList<int>{};
        QTest::newRow("two requests") << QList<int>{10, 11} << QList<int>{};
    }

    void preloadsAlongASteadyStride()
    {
        QFETCH(QList<int>, requests);
        QFETCH(QList<int>, preloaded);
        RecordingTools tools;
        tools.setBody(fakeBody(tools.folder()));
        KSTIFrameTranscoder transcoder;
        transcoder.setVideoTrack(m_clip.video);
        for (const int entry : requests) {
            Picture picture;
            transcoder.getSegmentDataForIFrameAtIndex(unsigned(entry), picture.completion());
            QTRY_COMPARE_WITH_TIMEOUT(picture.calls, 1, 60000);
            QCOMPARE(picture.data, std::optional<QByteArray>(QByteArray::number(3 * entry)));
        }
        QList<int> expected = requests + preloaded;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        // No child runs for a moment between one preload and the next: all are launched first, then all end.
        QTRY_COMPARE_WITH_TIMEOUT(launchedEntries(tools), expected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
        QCOMPARE(launchedEntries(tools), expected);
        QVERIFY(mostAtOnce(tools.folder()) <= 2);
    }

    void changedStrideCancelsPreloads()
    {
        RecordingTools tools;
        tools.setBody(fakeBody(tools.folder()));
        QFile hold(QDir(tools.folder()).filePath(QStringLiteral("HOLD")));
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        KSTIFrameTranscoder transcoder;
        transcoder.setVideoTrack(m_clip.video);
        for (const int entry : {8, 9, 10}) {
            Picture picture;
            transcoder.getSegmentDataForIFrameAtIndex(unsigned(entry), picture.completion());
            QTRY_COMPARE_WITH_TIMEOUT(picture.calls, 1, 60000);
        }
        // Preloads 11 and 12 run (held), 13 and 14 wait for a slot.
        QTRY_COMPARE_WITH_TIMEOUT(launchedEntries(tools), (QList<int>{8, 9, 10, 11, 12}), 60000);
        QList<Launch> held;
        for (const Launch &launch : tools.launches()) {
            if (launch.valueOf(QStringLiteral("--segment-offset")).toInt() >= 33)
                held << launch;
        }
        QVERIFY(hold.remove());
        // 9, 10, 13: the stride changed. The preloads are cancelled; 13 itself is what was asked for.
        Picture asked;
        transcoder.getSegmentDataForIFrameAtIndex(13, asked.completion());
        QTRY_COMPARE_WITH_TIMEOUT(asked.calls, 1, 60000);
        QCOMPARE(asked.data, std::optional<QByteArray>("39"));
        for (const Launch &launch : held)
            QTRY_VERIFY_WITH_TIMEOUT(!isAlive(launch.pid), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
        QCOMPARE(launchedEntries(tools), (QList<int>{8, 9, 10, 11, 12, 13}));

        // A cancelled entry is made anew when it is asked for.
        Picture again;
        transcoder.getSegmentDataForIFrameAtIndex(11, again.completion());
        QTRY_COMPARE_WITH_TIMEOUT(again.calls, 1, 60000);
        QCOMPARE(again.data, std::optional<QByteArray>("33"));
        QCOMPARE(launchedEntries(tools).count(11), 2);
    }

    // Letting go of the transcoder returns while its process still runs (this one ignores being told to end and
    // waits for a file): the main thread never waits for a process. The process ends on its own afterwards, and
    // the request that waited for it is answered Unavailable.
    void destroyingWaitsForNoProcess()
    {
        RecordingTools tools;
        const QByteArray release = QDir(tools.folder()).filePath(QStringLiteral("RELEASE")).toUtf8();
        tools.setBody("trap '' TERM INT\nwhile [ ! -e '" + release + "' ]; do sleep 0.05; done\nprintf x\n");
        Picture picture;
        {
            KSTIFrameTranscoder transcoder;
            transcoder.setVideoTrack(m_clip.video);
            transcoder.getSegmentDataForIFrameAtIndex(4, picture.completion());
            QTRY_COMPARE_WITH_TIMEOUT(tools.launches().size(), 1, 60000);
        }
        const qint64 pid = tools.launches().first().pid;
        QVERIFY(isAlive(pid));
        QFile released(QString::fromUtf8(release));
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        QTRY_COMPARE_WITH_TIMEOUT(picture.calls, 1, 60000);
        QCOMPARE(picture.shortfall, KSTHLSData::Shortfall::Unavailable);
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 60000);
    }

    void failedEntriesAnswerNoneAndAreMadeAgain()
    {
        RecordingTools tools;
        tools.setBody(fakeBody(tools.folder()));
        QFile fail(QDir(tools.folder()).filePath(QStringLiteral("FAIL-15")));
        QVERIFY(fail.open(QIODevice::WriteOnly));
        fail.close();
        KSTIFrameTranscoder transcoder;
        transcoder.setVideoTrack(m_clip.video);
        Picture failed;
        transcoder.getSegmentDataForIFrameAtIndex(5, failed.completion());
        QTRY_COMPARE_WITH_TIMEOUT(failed.calls, 1, 60000);
        QVERIFY(!failed.data);
        Picture retried;
        transcoder.getSegmentDataForIFrameAtIndex(5, retried.completion());
        QTRY_COMPARE_WITH_TIMEOUT(retried.calls, 1, 60000);
        QCOMPARE(retried.data, std::optional<QByteArray>("15"));
        QCOMPARE(launchedEntries(tools), (QList<int>{5, 5}));
    }

private:
    Tracks m_clip;
};

KST_TRANSCODER_TEST_MAIN(IFrameTranscoderTest)
#include "tst_iframe_transcoder.moc"
