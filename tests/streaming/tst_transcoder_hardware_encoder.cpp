// The segment transcoder with hardware encoding chosen, over a render-node folder of the test's own holding one node
// that opens like a device (and could encode nothing), and an "ffmpeg" whose trial encode answers yes only once the
// test lets it end: the first encoder run waits for the search under way, off the main thread.
#include "TranscoderRequests.h"
#include "TranscoderTestSupport.h"

#include "command/KSTHardwareEncoderProbe.h"
#include "streaming/KSTTranscoder.h"

#include <QTemporaryDir>

using namespace transcoder_test;

class TranscoderHardwareEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_clip = load(clip("clip-30s.mp4"));
        QVERIFY(m_clip.video && m_clip.audio);
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), node()));
    }

    void init() { QFile::remove(releasePath()); }

    void cleanup()
    {
        settings().setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, false);
        release();
    }

    // The probe follows the setting as the application has it do at launch; the first segment is asked for while
    // the trial is held. With the setting on, that run waits and names the node the trial found.
    void firstRunNamesTheEncoderTheSearchFinds_data()
    {
        QTest::addColumn<bool>("hardware");
        QTest::newRow("setting on") << true;
        QTest::newRow("setting off") << false;
    }

    void firstRunNamesTheEncoderTheSearchFinds()
    {
        QFETCH(bool, hardware);
        RecordingTools tools(encoder());
        settings().setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, hardware);
        KSTHardwareEncoderProbe probe(m_nodes.path());
        probe.followSetting(settings());
        if (hardware)
            QTRY_COMPARE(tools.launches().size(), 1);

        KSTPlaybackSessionSettings session = sessionSettings();
        session.hardwareEncoderProbe = &probe;
        KSTTranscoder transcoder(session);
        configure(transcoder);
        Answer answer;
        // The main thread goes on while the run waits: the trial is let go from here.
        transcoder.getDataForSegmentAtIndex(0, answer.completion());
        QCOMPARE(answer.calls, 0);
        release();
        QTRY_COMPARE_WITH_TIMEOUT(answer.calls, 1, 60000);
        QVERIFY(answer.data);
        QCOMPARE(*answer.data, QByteArray("A"));

        const QList<Launch> launches = tools.launches();
        QCOMPARE(launches.size(), hardware ? 2 : 1);
        const Launch &run = launches.last();
        QCOMPARE(run.valueOf(QStringLiteral("-c:v")),
                 hardware ? QStringLiteral("h264_vaapi") : QStringLiteral("libx264"));
        QCOMPARE(run.valueOf(QStringLiteral("-vaapi_device")), hardware ? node() : QString());
        QCOMPARE(probe.hasSearched(), hardware);
    }

    // A transcoder stopped or destroyed while its run waits for the search returns at once; the run launches
    // nothing, before or after the answer.
    void stopWhileWaitingForTheSearch()
    {
        RecordingTools tools(encoder());
        settings().setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, true);
        KSTHardwareEncoderProbe probe(m_nodes.path());
        probe.followSetting(settings());
        QTRY_COMPARE(tools.launches().size(), 1);
        Answer answer;
        {
            KSTPlaybackSessionSettings session = sessionSettings();
            session.hardwareEncoderProbe = &probe;
            KSTTranscoder transcoder(session);
            configure(transcoder);
            transcoder.getDataForSegmentAtIndex(0, answer.completion());
        }
        QTRY_COMPARE_WITH_TIMEOUT(answer.calls, 1, 60000);
        QVERIFY(!answer.data);
        QCOMPARE(answer.shortfall, KSTHLSData::Shortfall::Unavailable);
        QVERIFY(!probe.hasSearched());
        release();
        QTRY_VERIFY_WITH_TIMEOUT(probe.hasSearched(), 60000);
        QCOMPARE(probe.device(), node());
        QCOMPARE(tools.launches().size(), 1);
    }

private:
    QString node() const { return m_nodes.filePath(QStringLiteral("renderD128")); }
    QString releasePath() const { return m_control.filePath(QStringLiteral("release")); }

    // The trial answers yes once released; the segmenting run writes one segment and ends well.
    QByteArray encoder() const
    {
        return "case \"$*\" in *'-f null'*) while [ ! -e '" + QFile::encodeName(releasePath())
            + "' ]; do sleep 0.05; done; exit 0;; esac\nprintf 'A'\n";
    }

    void release()
    {
        QFile file(releasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void configure(KSTTranscoder &transcoder) const
    {
        transcoder.setAudioTrack(m_clip.audio);
        transcoder.setVideoTrack(m_clip.video);
    }

    Tracks m_clip;
    QTemporaryDir m_nodes;
    QTemporaryDir m_control;
};

KST_TRANSCODER_TEST_MAIN(TranscoderHardwareEncoderTest)
#include "tst_transcoder_hardware_encoder.moc"
