// The segment transcoder with encoders that misbehave: split separators, failures, stuck processes, stops.
#include "TranscoderLog.h"
#include "TranscoderRequests.h"
#include "TranscoderTestSupport.h"

#include "streaming/KSTTranscoder.h"

#include <QTcpServer>
#include <QTemporaryDir>

using namespace transcoder_test;

namespace {

// "A", a separator split across two writes with a pause between, "B", a separator, "C", then the end.
const QByteArray kSplitSeparator = "printf 'A-------SEGMENT-'; sleep 0.3; printf 'BREAK-------B'\n"
                                   "printf -- '-------SEGMENT-BREAK-------C'\n";
// Writes one line to standard error and exits with status 1 before any output, so the run fails
// before a first segment. The failure test expects the shortfall Failed, the exit log "status
// code: 1)" and this text in the ffmpeg log context.
const QByteArray kFailsAtOnce = "echo 'cannot read the input' >&2\nexit 1\n";
// Killed from outside in the middle of its first segment.
const QByteArray kKilledMidSegment = "printf 'part of a segment'\nkill -KILL $$\n";
// Writes a little, then waits for ever; SIGINT is ignored (also by the sleep it runs), SIGTERM ends it.
const QByteArray kIgnoresInterrupt = "trap '' INT\nprintf 'A'\nexec sleep 600\n";

} // namespace

// Each test puts a RecordingTools in place: given a script, that script stands in for the encoder,
// and every launch is recorded with its pid and arguments. m_clip is a real 30 s movie with sound
// and picture. m_stalled is a video-only track whose source never answers.
class TranscoderFailuresTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test. Listening on port 0 lets the system pick a free port, and the
    // stalled URL is built from the port it chose.
    void initTestCase()
    {
        m_clip = load(clip("clip-30s.mp4"));
        QVERIFY(m_clip.video && m_clip.audio);
        // A source that accepts connections and never answers: the encoder waits on it until it is ended.
        QVERIFY(m_stalledServer.listen(QHostAddress::LocalHost, 0));
        const auto reference = KSTURLReference::create(
            QUrl(QStringLiteral("http://127.0.0.1:%1/stalled.mp4").arg(m_stalledServer.serverPort())));
        m_stalled.reference = reference;
        // The track is built by hand because nothing can be probed from a source that never
        // answers: stream 0, H.264 at 640×360 in yuv420p. m_stalled's audio is left unset.
        KSTTrackFields fields;
        fields.container = reference;
        fields.streamIndex = 0;
        fields.codec = QStringLiteral("h264");
        KSTVideoTrackFields picture;
        picture.dimensions = QSizeF(640, 360);
        picture.pixelFormat = QStringLiteral("yuv420p");
        m_stalled.video = KSTVideoTrack::create(fields, picture);
    }

    // The separator arrives in two writes 0.3 s apart, so the transcoder must join bytes across
    // reads before it cuts. One run must yield exactly the three pieces A, B and C, each one a
    // whole segment.
    void cutsAtSeparatorsSplitAcrossWrites()
    {
        RecordingTools tools(kSplitSeparator);
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, m_clip);
        transcoder.startAtSegment(0);
        const QList<QByteArray> expected{"A", "B", "C"};
        for (unsigned index = 0; index < unsigned(expected.size()); ++index) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, index, answer);
            QVERIFY(answer.data);
            QCOMPARE(*answer.data, expected[index]);
        }
        // Past what the encoder wrote before it ended well: the movie holds less than it said.
        Answer past;
        // Index 3 is one past the three segments written. It is answered without data, and no
        // second run is launched for it.
        KST_REQUEST_SEGMENT(transcoder, 3, past);
        QVERIFY(!past.data);
        QCOMPARE(past.shortfall, KSTHLSData::Shortfall::Failed);
        QCOMPARE(tools.launches().size(), 1);
    }

    // stop() comes before the work queued by startAtSegment gets its turn, so no encoder may
    // start. The inner scope also destroys the transcoder before the checks.
    void stopRightAfterStartLaunchesNothing()
    {
        RecordingTools tools;
        {
            KSTTranscoder transcoder(sessionSettings());
            configure(transcoder, m_clip);
            transcoder.startAtSegment(0);
            transcoder.stop();
            // Let every queued turn of the main thread run.
            QTest::qWait(200);
        }
        QVERIFY(tools.launches().isEmpty());
        // Checks that no child process is left, besides no launch having been recorded.
        QVERIFY(childProcesses().isEmpty());
    }

    void stopAnswersWaitingRequestsAndEndsTheEncoder_data()
    {
        QTest::addColumn<QByteArray>("encoder");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("front-end on a stalled source, stop") << QByteArray() << false;
        QTest::newRow("front-end on a stalled source, destroyed") << QByteArray() << true;
        QTest::newRow("ignores SIGINT, stop") << kIgnoresInterrupt << false;
        QTest::newRow("ignores SIGINT, destroyed") << kIgnoresInterrupt << true;
    }

    void stopAnswersWaitingRequestsAndEndsTheEncoder()
    {
        QFETCH(QByteArray, encoder);
        QFETCH(bool, destroy);
        RecordingTools tools(encoder);
        auto transcoder = std::make_unique<KSTTranscoder>(sessionSettings());
        configure(*transcoder, encoder.isEmpty() ? m_stalled : m_clip);
        // Starts at segment 3 so that segment 3 is the one still pending when the stop comes; the
        // test first waits up to 10 s for the single launch.
        transcoder->startAtSegment(3);
        QTRY_COMPARE_WITH_TIMEOUT(tools.launches().size(), 1, 10000);
        const qint64 pid = tools.launches().first().pid;
        Answer waiting;
        // Sent without waiting, so the request is still open when the transcoder is stopped or
        // destroyed.
        transcoder->getDataForSegmentAtIndex(3, waiting.completion());
        // reset() runs the destructor, and the other rows call stop(). Either path must answer the
        // open request exactly once, without data.
        if (destroy)
            transcoder.reset();
        else
            transcoder->stop();
        QTRY_COMPARE_WITH_TIMEOUT(waiting.calls, 1, 10000);
        QVERIFY(!waiting.data);
        // SIGTERM follows SIGINT after 2 s, SIGKILL 2 s later.
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid) && childProcesses().isEmpty(), 15000);
        // The short extra wait catches a late second answer, or a relaunch, coming after the
        // encoder's exit.
        QTest::qWait(100);
        QCOMPARE(waiting.calls, 1);
        QCOMPARE(tools.launches().size(), 1);
    }

    // The truncated row uses the real encoder on a copy cut to 1024 bytes after load() has read
    // it, so probing succeeded but encoding fails with status 1.
    void failedRunsAreAnsweredAsFailuresThatAreNotKept_data()
    {
        QTest::addColumn<QByteArray>("encoder");
        QTest::addColumn<bool>("truncateInput");
        QTest::addColumn<KSTHLSData::Shortfall>("shortfall");
        QTest::addColumn<QString>("exitLog");
        QTest::newRow("exits 1 without output")
            << kFailsAtOnce << false << KSTHLSData::Shortfall::Failed << QString("status code: 1)");
        QTest::newRow("input truncated after probing")
            << QByteArray() << true << KSTHLSData::Shortfall::Failed << QString("status code: 1)");
        QTest::newRow("killed mid-segment")
            << kKilledMidSegment << false << KSTHLSData::Shortfall::Unavailable << QString("status code: 9)");
    }

    void failedRunsAreAnsweredAsFailuresThatAreNotKept()
    {
        QFETCH(QByteArray, encoder);
        QFETCH(bool, truncateInput);
        QFETCH(KSTHLSData::Shortfall, shortfall);
        QFETCH(QString, exitLog);
        QTemporaryDir folder;
        // Works on a copy in a temporary folder, so that truncating it never touches the shared
        // clip.
        const QString movie = folder.filePath(QStringLiteral("movie.mp4"));
        QVERIFY(QFile::copy(clip("clip-30s.mp4"), movie));
        const Tracks tracks = load(movie);
        QVERIFY(tracks.video);
        if (truncateInput)
            QVERIFY(QFile::resize(movie, 1024));
        LogRecorder log;
        RecordingTools tools(encoder);
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, tracks);
        transcoder.startAtSegment(0);
        // Two rounds on segment 0: each failed answer must come from a fresh run, so the launch
        // count equals the attempt number.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            Answer answer;
            KST_REQUEST_SEGMENT(transcoder, 0, answer);
            // Never the cut-off bytes of a run that failed.
            QVERIFY(!answer.data);
            QCOMPARE(answer.shortfall, shortfall);
            // A failure is not cached: asking again runs the encoder again.
            QCOMPARE(tools.launches().size(), attempt);
        }
        // The exit line may be logged after the answer has been delivered, so the test polls for
        // it before matching the status code.
        QTRY_VERIFY_WITH_TIMEOUT(
            !log.find(KSTLogFlagDebug, KSTLogContextEncoding, QStringLiteral("Encoder did exit (")).isEmpty(), 10000);
        QVERIFY(!log.find(KSTLogFlagDebug, KSTLogContextEncoding, exitLog).isEmpty());
        // The encoder's own words go to the log, in the ffmpeg context.
        if (encoder == kKilledMidSegment)
            return;
        // With the script, the stderr text is expected; with the real encoder on the cut file, a
        // line naming movie.mp4 is expected.
        if (!truncateInput)
            QVERIFY(!log.find(KSTLogFlagDebug, KSTLogContextFFmpeg, QStringLiteral("cannot read the input")).isEmpty());
        else
            QVERIFY(!log.find(KSTLogFlagDebug, KSTLogContextFFmpeg, QStringLiteral("movie.mp4")).isEmpty());
    }

    // The movie is deleted after load. Once its reference reports an empty URL, the transcoder
    // must answer Missing, launch nothing and log a warning.
    void deletedMovieFailsWithAWarning()
    {
        QTemporaryDir folder;
        const QString movie = folder.filePath(QStringLiteral("movie.mp4"));
        QVERIFY(QFile::copy(clip("clip-30s.mp4"), movie));
        const Tracks tracks = load(movie);
        QVERIFY(tracks.video);
        QVERIFY(QFile::remove(movie));
        QTRY_VERIFY_WITH_TIMEOUT(tracks.reference->url().isEmpty(), 10000);
        LogRecorder log;
        RecordingTools tools;
        KSTTranscoder transcoder(sessionSettings());
        configure(transcoder, tracks);
        transcoder.startAtSegment(0);
        Answer answer;
        KST_REQUEST_SEGMENT(transcoder, 0, answer);
        QVERIFY(!answer.data);
        QCOMPARE(answer.shortfall, KSTHLSData::Shortfall::Missing);
        QVERIFY(tools.launches().isEmpty());
        QVERIFY(
            !log.find(KSTLogFlagWarning, KSTLogContextEncoding, QStringLiteral("Cannot start the encoder")).isEmpty());
    }

private:
    // With m_stalled this passes an unset audio track together with the hand-built video track.
    static void configure(KSTTranscoder &transcoder, const Tracks &tracks)
    {
        transcoder.setAudioTrack(tracks.audio);
        transcoder.setVideoTrack(tracks.video);
    }

    Tracks m_clip;
    QTcpServer m_stalledServer;
    Tracks m_stalled;
};

KST_TRANSCODER_TEST_MAIN(TranscoderFailuresTest)
#include "tst_transcoder_failures.moc"
