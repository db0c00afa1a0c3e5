// The hardware encoder probe against a tools folder whose "ffmpeg" counts its trial encodes and holds each until the
// test lets it end, over a folder of stand-in render nodes.

#include "command/KSTCommandSettingsKeys.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "command/KSTHardwareEncoderProbe.h"
#include "util/KSTProcess.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

class HardwareEncoderProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void trialRunsOnceOffTheMainThread();
    void turningTheSettingOnSearchesAgain();

private:
    QStringList trials() const;
    void release();
    QString node(const QString &name) const { return QDir(m_folder.filePath("dri")).filePath(name); }

    QTemporaryDir m_folder;
    QByteArray m_realTools;
};

void HardwareEncoderProbeTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_realTools = qgetenv("KESTRO_TOOLS_DIR");
    QVERIFY(QDir(m_folder.path()).mkpath("tools"));
    QVERIFY(QDir(m_folder.path()).mkpath("dri"));
    // Both nodes open like a device; the driver of the first one cannot encode.
    QVERIFY(QFile::link("/dev/null", node("renderD128")));
    QVERIFY(QFile::link("/dev/null", node("renderD129")));
    const QString tools = m_folder.filePath("tools");
    QFile script(QDir(tools).filePath("ffmpeg"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "printf '%s\\n' \"$*\" >> '"
                 + QFile::encodeName(m_folder.filePath("trials.log"))
                 + "'\n"
                   "while [ ! -e '"
                 + QFile::encodeName(m_folder.filePath("release"))
                 + "' ]; do sleep 0.05; done\n"
                   "case \"$*\" in *renderD128*) exit 1;; esac\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools));
}

void HardwareEncoderProbeTest::init()
{
    QFile::remove(m_folder.filePath("trials.log"));
    QFile::remove(m_folder.filePath("release"));
}

void HardwareEncoderProbeTest::cleanupTestCase()
{
    qputenv("KESTRO_TOOLS_DIR", m_realTools);
}

QStringList HardwareEncoderProbeTest::trials() const
{
    QFile log(m_folder.filePath("trials.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void HardwareEncoderProbeTest::release()
{
    QFile file(m_folder.filePath("release"));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void HardwareEncoderProbeTest::trialRunsOnceOffTheMainThread()
{
    KSTHardwareEncoderProbe probe(m_folder.filePath("dri"));
    // The first question starts the search and is answered at once, while the trial is held.
    QCOMPARE(probe.device(), std::nullopt);
    QTRY_COMPARE(trials().size(), 1);
    QVERIFY(trials().first().contains("-vaapi_device " + node("renderD128")));
    QVERIFY(trials().first().contains("-c:v h264_vaapi"));
    // The main thread keeps turning while the trial runs; asking again starts nothing.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(probe.device(), std::nullopt);
        QVERIFY(!probe.hasSearched());
        QTest::qWait(10);
    }
    release();
    QTRY_VERIFY(probe.hasSearched());
    // The first node's trial failed, so the second one was tried.
    QCOMPARE(probe.device(), node("renderD129"));
    QCOMPARE(trials().size(), 2);
    // The answer is kept: later questions and commands built with it run no trial.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(probe.device(), node("renderD129"));
    KSTTranscodeSettings settings{false, 1e9, probe.device()};
    const auto command = KSTFFMPEGTaskFactory::transcoderTask({}, settings);
    QVERIFY(command->arguments().contains("h264_vaapi"));
    QVERIFY(!command->isRunning());
    QCOMPARE(trials().size(), 2);
}

void HardwareEncoderProbeTest::turningTheSettingOnSearchesAgain()
{
    release();
    QTemporaryDir settingsFolder;
    KSTUserDefaults defaults(settingsFolder.filePath("settings.ini"));
    KSTHardwareEncoderProbe probe(m_folder.filePath("dri"));
    // Following searches nothing while the setting is off; turned on, it searches once. The answer waited for
    // comes when no search is under way any more.
    probe.followSetting(defaults);
    defaults.setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, true);
    std::atomic<bool> answered = false;
    probe.whenAnswered([&answered](const std::optional<QString> &) { answered = true; });
    QTRY_VERIFY(answered);
    QCOMPARE(probe.device(), node("renderD129"));
    QCOMPARE(trials().size(), 2);
    {
        // Following with the setting on searches at once.
        KSTHardwareEncoderProbe following(m_folder.filePath("dri"));
        following.followSetting(defaults);
        QTRY_VERIFY(following.hasSearched());
        QCOMPARE(following.device(), node("renderD129"));
        QCOMPARE(trials().size(), 4);
    }

    // Another setting, or turning it off, searches nothing; turning it on searches again.
    defaults.setValue("KSTTranscodeAllowH264Passthrough", true);
    defaults.setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, false);
    defaults.setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, true);
    QTRY_COMPARE(trials().size(), 6);
    defaults.setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, false);
    defaults.setValue(KSTCommandSettingsKeys::TranscodeUseHardwareAcceleratedEncoding, true);
    QTRY_COMPARE(trials().size(), 8);
    QTRY_COMPARE(probe.device(), node("renderD129"));
}

QTEST_GUILESS_MAIN(HardwareEncoderProbeTest)
#include "tst_hardware_encoder_probe.moc"
