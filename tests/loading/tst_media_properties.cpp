#include "loading/KSTMediaProperties.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <future>
#include <unistd.h>

#include "../support/AnotherUser.h"
#include "../support/GeneratedClips.h"
#include "../support/LoopbackFileServer.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTLogSink.h"
#include "util/KSTLogger.h"

using namespace KSTGeneratedClips;

namespace {

// Keeps every log message it is given; write and take share one mutex, so messages can arrive
// while the test drains the list.
class CapturingSink final : public KSTLogSink
{
public:
    void write(const KSTLogMessage &message) override
    {
        std::lock_guard lock(m_mutex);
        m_messages << message;
    }
    QList<KSTLogMessage> take()
    {
        // Flushing first puts messages still queued in the logger into the list before it is
        // taken.
        KSTLogger::shared().flush();
        std::lock_guard lock(m_mutex);
        // std::exchange returns the messages and leaves an empty list, so each message is handed
        // out once.
        return std::exchange(m_messages, {});
    }

private:
    std::mutex m_mutex;
    QList<KSTLogMessage> m_messages;
};

} // namespace

// The probe on real ffprobe output of generated clips, and on canned documents from a stand-in prober.
class MediaPropertiesTest : public QObject
{
    Q_OBJECT

private:
    // Holds the generated movies and canned documents for the whole run; shapes made once are
    // reused by later cases through their QFile::exists checks.
    QTemporaryDir m_folder;
    QString m_movie;
    QString m_shortMovie;
    std::shared_ptr<CapturingSink> m_log = std::make_shared<CapturingSink>();
    QByteArray m_realToolsFolder;

    static KSTURLReferencePtr fileReference(const QString &path)
    {
        return KSTURLReference::create(QUrl::fromLocalFile(path));
    }

    // A tools folder whose ffprobe is a shell script with the given body; KESTRO_TOOLS_DIR points at it until
    // the returned folder goes.
    std::unique_ptr<QTemporaryDir> fakeProber(const QByteArray &scriptBody)
    {
        // The folder is returned so that the caller's variable keeps the script on disk while the
        // probe runs; the folder is removed when that variable goes.
        auto tools = std::make_unique<QTemporaryDir>();
        const QString path = tools->filePath(QStringLiteral("ffprobe"));
        // The script must be executable for the probe to start it; failing to write it ends the
        // whole run through qFatal, not just one case.
        if (!writeFile(path, "#!/bin/sh\n" + scriptBody + "\n")
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther))
            qFatal("cannot write the stand-in prober");
        qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools->path()));
        return tools;
    }

    // Probes any existing file with a prober that prints `document`.
    std::unique_ptr<KSTMediaProperties> probeCanned(const QByteArray &document, KSTError *error = nullptr)
    {
        const QString documentPath = m_folder.filePath(QStringLiteral("canned.xml"));
        if (!writeFile(documentPath, document))
            qFatal("cannot write the document");
        // cat prints the document whatever arguments the probe passes, so the movie only needs to
        // exist. The tools folder lives until this function returns, which is after create has
        // finished.
        const auto tools = fakeProber("exec cat '" + QFile::encodeName(documentPath) + "'");
        return KSTMediaProperties::create(fileReference(m_movie), error);
    }

    // Wraps stream and chapter elements in an ffprobe document; with no format element given, a
    // matroska one without a duration is used.
    static QByteArray canned(const QByteArray &streams, const QByteArray &chapters = {}, const QByteArray &format = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ffprobe>\n<streams>" + streams + "</streams>\n<chapters>"
            + chapters + "</chapters>\n"
            + (format.isEmpty() ? QByteArray("<format format_name=\"matroska,webm\"/>") : format) + "\n</ffprobe>\n";
    }

    // Where the decoded pictures and sound of a movie end, from the movie's start, as ffmpeg plays it.
    static double decodedEnd(const QString &path)
    {
        // Runs the system ffprobe directly, not through KESTRO_TOOLS_DIR, for each frame's time
        // and duration and the format's start time, as CSV.
        const auto process = KSTProcess::create(
            QStringLiteral("/usr/bin/ffprobe"),
            {"-v", "error", "-show_entries", "frame=pts_time,duration_time:format=start_time", "-of", "csv=p=0", path});
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->launch();
        // Trimming drops the final line break, so the last element is the format's line and not an
        // empty one.
        const QList<QByteArray> lines = process->waitUntilFinished().standardOutput.trimmed().split('\n');
        double end = 0;
        // Every line but the last is a frame; the end is the largest time plus duration among
        // them, and a missing field reads as 0.
        for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
            const QList<QByteArray> fields = line.split(',');
            end = std::max(end, fields.value(0).toDouble() + fields.value(1).toDouble());
        }
        // The format's start time is subtracted so the end is measured from the movie's start:
        // frames ending at 11.5 with a start of 1.5 give 10.
        return end - lines.last().toDouble();
    }

    QStringList logged(unsigned flag)
    {
        QStringList texts;
        // Draining clears the sink, so messages of other flags are dropped as well; a second call
        // sees only what was logged in between.
        for (const KSTLogMessage &message : m_log->take()) {
            if (message.flag == flag)
                texts << message.text.section(QLatin1String(" | "), 1);
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_realToolsFolder = qgetenv("KESTRO_TOOLS_DIR");
        m_movie = m_folder.filePath(QStringLiteral("tagged.mkv"));
        m_shortMovie = m_folder.filePath(QStringLiteral("short.mkv"));
        QVERIFY(makeTaggedMKV(m_movie, QStringLiteral("640x360"), 5));
        QVERIFY(makeTaggedMKV(m_shortMovie, QStringLiteral("160x90"), 1));
        // The two clips lie on either side of 102400 bytes, so contentsHash is tested both on a
        // prefix and on a whole file.
        QVERIFY(QFileInfo(m_movie).size() > 102400);
        QVERIFY(QFileInfo(m_shortMovie).size() < 102400);
        // Every level is logged so that info messages can be checked as well as warnings.
        KSTLog::globalLevel = KSTLogLevelAll;
        KSTLogger::shared().addSink(m_log);
    }

    void init()
    {
        qputenv("KESTRO_TOOLS_DIR", m_realToolsFolder);
        // Messages left by the previous case are thrown away.
        m_log->take();
    }

    void generatedMatroska()
    {
        KSTError error;
        const auto properties = KSTMediaProperties::create(fileReference(m_movie), &error);
        QVERIFY2(properties, qPrintable(error.debugDescription()));
        QCOMPARE(properties->containerFormat(), std::optional<QString>("matroska,webm"));
        QVERIFY(std::abs(properties->duration() - 5) < 0.2);
        QVERIFY(!properties->isDRMProtected());
        QVERIFY(properties->probeOutput().contains(QLatin1String("<ffprobe>")));

        const auto video = properties->videoTracks();
        QCOMPARE(video.size(), 1);
        QCOMPARE(video[0]->streamIndex(), quint64(0));
        QCOMPARE(video[0]->codec(), QString("h264"));
        QCOMPARE(video[0]->dimensions(), QSizeF(640, 360));
        QCOMPARE(video[0]->pixelFormat(), QString("yuv420p"));
        QCOMPARE(video[0]->rotation(), qint64(0));
        // Matroska gives a stream's length only as the end in its statistics tag.
        QVERIFY2(std::abs(video[0]->duration() - 5) < 0.2, qPrintable(QString::number(video[0]->duration())));
        // The generated Matroska streams report no bit rate, which reads as 0.
        QCOMPARE(video[0]->bitRate(), quint64(0));
        QCOMPARE(video[0]->container(), properties->videoTracks()[0]->container());

        const auto audio = properties->audioTracks();
        QCOMPARE(audio.size(), 1);
        QCOMPARE(audio[0]->streamIndex(), quint64(1));
        QCOMPARE(audio[0]->languageCode(), QString("de"));
        QVERIFY(audio[0]->isDefault());
        QCOMPARE(audio[0]->channelCount(), quint64(1));
        QVERIFY2(std::abs(audio[0]->duration() - 5) < 0.2, qPrintable(QString::number(audio[0]->duration())));
        QCOMPARE(audio[0]->bitRate(), quint64(0));

        const auto subtitles = properties->subtitleTracks();
        QCOMPARE(subtitles.size(), 1);
        QCOMPARE(subtitles[0]->streamIndex(), quint64(2));
        QCOMPARE(subtitles[0]->languageCode(), QString("fr"));
        // subtitleIndex counts among subtitle streams, while streamIndex counts every stream, so
        // here it is 0 against 2.
        QCOMPARE(subtitles[0]->subtitleIndex(), quint64(0));
        QCOMPARE(subtitles[0]->codecType(), KSTSubtitleTrack::CodecType::Text);
        QVERIFY(!subtitles[0]->isDefault());

        const auto chapters = properties->chapters();
        QVERIFY(chapters);
        QCOMPARE(chapters->size(), 2);
        QCOMPARE(chapters->at(0)->title(), QString("Opening"));
        QCOMPARE(chapters->at(1)->title(), QString("Ending"));
        // The last chapter ends at the movie's 5 s.
        QCOMPARE(chapters->at(1)->endTime(), 5.0);
    }

    // Where each stream ends comes from its last packets, from where it starts, whatever its statistics tags say;
    // cover art is no video. `shape` names a movie of KSTGeneratedClips::makeEndingShape.
    void streamEnds_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("videoEnd"); // -1: no video track
        QTest::addColumn<double>("audioEnd");
        QTest::addColumn<double>("taggedLength"); // what the video's statistics tags say it lasts
        QTest::newRow("stale English statistics tags") << "stale-tag.mkv" << 10.0 << 10.0 << 10.0;
        // With every tag stale, duration() still gives the tags' 5 s while the packets run to 10
        // s.
        QTest::newRow("every statistics tag stale") << "stale-tags.mkv" << 10.0 << 10.0 << 5.0;
        // Video and sound end apart, at 20 and 22 s, and each track keeps its own end.
        QTest::newRow("sound that starts late") << "late-sound.mp4" << 20.0 << 22.0 << 20.0;
        // Cover art gives no video track, so the tagged length of 0 is never compared.
        QTest::newRow("cover art, m4a") << "cover.m4a" << -1.0 << 17.0 << 0.0;
        QTest::newRow("cover art, mp3") << "cover.mp3" << -1.0 << 17.0 << 0.0;
    }

    void streamEnds()
    {
        QFETCH(QString, shape);
        QFETCH(double, videoEnd);
        QFETCH(double, audioEnd);
        QFETCH(double, taggedLength);
        const QString path = m_folder.filePath(shape);
        QVERIFY(QFile::exists(path) || makeEndingShape(path));
        KSTError error;
        const auto properties = KSTMediaProperties::create(fileReference(path), &error);
        QVERIFY2(properties, qPrintable(error.debugDescription()));
        const auto video = properties->videoTracks();
        // A videoEnd of -1 expects no video track, so the count is 0.
        QCOMPARE(video.size(), videoEnd < 0 ? 0 : 1);
        if (!video.isEmpty()) {
            QVERIFY2(qAbs(video[0]->endTime() - videoEnd) < 0.05, qPrintable(QString::number(video[0]->endTime())));
            // duration() keeps what the tags say while endTime() comes from the packets; both must
            // lie within 0.05 s.
            QVERIFY2(qAbs(video[0]->duration() - taggedLength) < 0.05,
                     qPrintable(QString::number(video[0]->duration())));
        }
        const auto audio = properties->audioTracks();
        QCOMPARE(audio.size(), 1);
        QVERIFY2(qAbs(audio[0]->endTime() - audioEnd) < 0.05, qPrintable(QString::number(audio[0]->endTime())));
        // None of these shapes may log a warning while it is read.
        QCOMPARE(logged(KSTLogFlagWarning), QStringList());
    }

    // A movie ends where ffmpeg plays it to: at an edit list's end, not its media's, and where the packets of a file
    // cut short stop, not at the end its container gives. `shape` names a movie of KSTGeneratedClips::makeEndingShape.
    void endsWhereFFmpegPlays_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("containerDuration"); // what the container says
        QTest::newRow("edit list ending before the media") << "edit-list-end.mp4" << 15.0;
        QTest::newRow("mp4 cut short") << "cut-short.mp4" << 30.0;
        QTest::newRow("mkv cut short") << "cut-short.mkv" << 30.0;
        QTest::newRow("transport stream cut short") << "cut-short.ts" << -1.0;
        QTest::newRow("long mp4 cut short") << "long-cut-short.mp4" << 300.0;
    }

    void endsWhereFFmpegPlays()
    {
        QFETCH(QString, shape);
        QFETCH(double, containerDuration);
        const QString path = m_folder.filePath(shape);
        QVERIFY(QFile::exists(path) || makeEndingShape(path));
        KSTError error;
        const auto properties = KSTMediaProperties::create(fileReference(path), &error);
        QVERIFY2(properties, qPrintable(error.debugDescription()));
        // A negative containerDuration skips the check of duration(), as for the transport stream
        // row.
        if (containerDuration >= 0)
            QVERIFY2(qAbs(properties->duration() - containerDuration) < 0.1,
                     qPrintable(QString::number(properties->duration())));
        const auto video = properties->videoTracks();
        const auto audio = properties->audioTracks();
        QCOMPARE(video.size(), 1);
        QCOMPARE(audio.size(), 1);
        // decodedEnd runs ffprobe over every frame on its own, as the reference.
        const double played = decodedEnd(path);
        // The reference must itself reach past 10 s, so a run of ffprobe that found no frames and
        // gave 0 cannot pass.
        QVERIFY2(played > 10, qPrintable(QString::number(played)));
        // The later of the two track ends is how long the movie is taken to last; it must be
        // within 0.5 s of where ffmpeg stops.
        const double listed = std::max(video[0]->endTime(), audio[0]->endTime());
        QVERIFY2(qAbs(listed - played) < 0.5,
                 qPrintable(QStringLiteral("listed %1 s, ffmpeg plays %2 s").arg(listed).arg(played)));
    }

    // What the probe sees of the key pictures: key pictures that are no IDR pictures (open GOPs), and how far apart
    // they lie, which decides whether copied pictures can be entered after a seek.
    void keyPictures_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("openGOP");
        QTest::addColumn<double>("shortest"); // bounds of the longest time between key pictures
        QTest::addColumn<double>("longest");
        // For open GOPs only the upper bound of 2.1 s matters, since the lower bound is 0.
        QTest::newRow("open GOPs with B-frames") << "open-gop.mp4" << true << 0.0 << 2.1;
        QTest::newRow("closed GOPs with B-frames, a key picture every 2 s") << "late-sound.mp4" << false << 1.9 << 2.1;
        QTest::newRow("closed GOPs, mkv") << "stale-tag.mkv" << false << 0.0 << 2.1;
        // A single key picture makes the interval span the whole 21 s movie.
        QTest::newRow("a slideshow's single key picture, to its end") << "slideshow.mp4" << false << 20.9 << 21.1;
    }

    void keyPictures()
    {
        QFETCH(QString, shape);
        QFETCH(bool, openGOP);
        QFETCH(double, shortest);
        QFETCH(double, longest);
        const QString path = m_folder.filePath(shape);
        QVERIFY(QFile::exists(path) || makeEndingShape(path));
        KSTError error;
        const auto properties = KSTMediaProperties::create(fileReference(path), &error);
        QVERIFY2(properties, qPrintable(error.debugDescription()));
        QCOMPARE(properties->videoTracks().size(), 1);
        QCOMPARE(properties->videoTracks()[0]->hasOpenGOP(), openGOP);
        const double interval = properties->videoTracks()[0]->keyPictureInterval();
        QVERIFY2(interval >= shortest && interval <= longest, qPrintable(QString::number(interval)));
    }

    // Program streams joined end to end, whose clocks start again in each part: the container's duration is the last
    // part's, and the probe says once how much lies past it.
    void joinedProgramStreamsSayWhatIsLeftOut()
    {
        const QString path = m_folder.filePath(QStringLiteral("joined.vob"));
        QVERIFY(makeEndingShape(path));
        KSTError error;
        const auto properties = KSTMediaProperties::create(fileReference(path), &error);
        QVERIFY2(properties, qPrintable(error.debugDescription()));
        // The 7 s duration and the sound's end both come from the last part alone.
        QVERIFY(qAbs(properties->duration() - 7) < 0.05);
        QVERIFY(qAbs(properties->audioTracks().value(0)->endTime() - 7) < 0.05);
        // Two clock restarts leave 14.0 s beyond the 7.0 s that are counted, and this is logged
        // once as a warning.
        QCOMPARE(logged(KSTLogFlagWarning),
                 QStringList{"The movie's clock starts again 2 times near its end: about 14.0 s past the 7.0 s it is "
                             "taken to last are left out"});
    }

    void contentsHash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qsizetype>("hashedBytes");
        // A file longer than 102400 bytes is hashed over that prefix only; a shorter one is hashed
        // whole.
        QTest::newRow("first 102400 bytes") << m_movie << qsizetype(102400);
        QTest::newRow("short file whole") << m_shortMovie << QFileInfo(m_shortMovie).size();
    }

    void contentsHash()
    {
        QFETCH(QString, path);
        QFETCH(qsizetype, hashedBytes);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reading 102400 bytes from the short clip returns the whole file; the expected CRC-32 is
        // widened to quint64 for the comparison.
        const quint32 expected = referenceCRC32(file.read(hashedBytes));
        const auto properties = KSTMediaProperties::create(fileReference(path), nullptr);
        QVERIFY(properties);
        QCOMPARE(properties->contentsHash(), quint64(expected));
    }

    void rotation_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<qint64>("probed");
        QTest::newRow("90") << 90 << qint64(90);
        // A rotation of 270 written into the file is probed as -90.
        QTest::newRow("270") << 270 << qint64(-90);
    }

    void rotation()
    {
        QFETCH(int, written);
        QFETCH(qint64, probed);
        const QString path = m_folder.filePath(QStringLiteral("rotated%1.mp4").arg(written));
        QVERIFY(makeRotatedMP4(path, written));
        const auto properties = KSTMediaProperties::create(fileReference(path), nullptr);
        QVERIFY(properties);
        QCOMPARE(properties->videoTracks().value(0)->rotation(), probed);
    }

    void failuresBeforeAndAfterProbing_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("proberRuns");

        // A missing file fails with a file error before the prober is started.
        QTest::newRow("missing file") << "missing.mkv" << QByteArray() << QString(KSTFileErrorDomain)
                                      << qint64(KSTFileNoSuchFileError) << false;
        // A text file is read and probed, then fails with code 1 of the loading domain.
        QTest::newRow("text named .mkv") << "x.mkv" << QByteArray("just some words\n")
                                         << QString(KSTMediaPropertiesLoadingErrorDomain) << qint64(1) << true;
    }

    void failuresBeforeAndAfterProbing()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, contents);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(bool, proberRuns);
        const QString path = m_folder.filePath(fileName);
        // Empty contents write no file, which leaves the path missing.
        if (!contents.isEmpty())
            QVERIFY(writeFile(path, contents));
        // The real prober, watched through a marker its stand-in leaves.
        const QString marker = m_folder.filePath(QStringLiteral("prober-ran"));
        // Removed first so that a marker left by the previous row does not count.
        QFile::remove(marker);
        const auto tools = fakeProber("touch '" + QFile::encodeName(marker) + "'\nexec /usr/bin/ffprobe \"$@\"");

        KSTError error;
        QVERIFY(!KSTMediaProperties::create(fileReference(path), &error));
        QCOMPARE(error.domain(), domain);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.url(), QUrl::fromLocalFile(path));
        QCOMPARE(QFile::exists(marker), proberRuns);
        // The text is checked only for the invalid-data failure, whose description is fixed.
        if (code == 1 && domain == KSTMediaPropertiesLoadingErrorDomain)
            QCOMPARE(error.localizedDescription(), QString("The file does not contain valid movie data."));
    }

    void unreadableFileFailsBeforeProbing()
    {
        if (::geteuid() == 0) {
            // Root reads everything: the case runs again in a child under the unprivileged "nobody".
            QTemporaryDir reachable;
            const KSTAnotherUser::Command command = KSTAnotherUser::command(
                reachable, QCoreApplication::applicationFilePath(), {"unreadableFileFailsBeforeProbing"});
            // An empty program means no way was found to run as another user, and the case fails.
            QVERIFY(!command.program.isEmpty());
            const auto child = KSTProcess::create(command.program, command.arguments);
            child->setStandardOutput(KSTProcess::Output::Collect);
            child->setStandardError(KSTProcess::Output::Collect);
            // The 60 s limit ends a child that hangs.
            child->setTimeout(std::chrono::seconds(60));
            child->launch();
            const KSTProcessResult result = child->waitUntilFinished();
            // On failure, the child's output and errors become the message.
            QVERIFY2(result.ending == KSTProcessResult::Ending::Exited && result.status == 0,
                     result.standardOutput + result.standardError);
            // Exit status 0 alone would also follow a skipped case, so the child's output must
            // show this very case passing.
            QVERIFY(result.standardOutput.contains("PASS   : MediaPropertiesTest::unreadableFileFailsBeforeProbing()"));
            return;
        }
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("locked.mkv"));
        QFile::copy(m_shortMovie, path);
        // Only the owner's write bit is set, so opening the file to read it fails.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        const QString marker = folder.filePath(QStringLiteral("prober-ran"));
        const auto tools = fakeProber("touch '" + QFile::encodeName(marker) + "'");
        KSTError error;
        QVERIFY(!KSTMediaProperties::create(fileReference(path), &error));
        QCOMPARE(error.domain(), QString(KSTFileErrorDomain));
        QCOMPARE(error.code(), qint64(KSTFileReadNoPermissionError));
        QVERIFY(!QFile::exists(marker));
    }

    void proberThatNeverEndsIsStopped()
    {
        const auto tools = fakeProber("exec sleep 60");
        KSTError error;
        // A 300 ms limit against a prober that sleeps for 60 s: create must return a time-out
        // error.
        QVERIFY(!KSTMediaProperties::create(fileReference(m_movie), &error, std::chrono::milliseconds(300)));
        QCOMPARE(error.domain(), QString(KSTMediaPropertiesLoadingErrorDomain));
        QCOMPARE(error.code(), qint64(KSTMediaPropertiesTimedOutError));
        QCOMPARE(error.localizedDescription(), QString("The movie could not be read in time."));
    }

    void malformedOutput_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        // Empty and cut-off output fail in the XML parser's domain, with pugixml's status as the
        // code. A well-formed document without streams fails as invalid movie data.
        QTest::newRow("empty output") << QByteArray() << QString(KSTXMLParserErrorDomain)
                                      << qint64(pugi::status_no_document_element);
        QTest::newRow("truncated") << QByteArray("<ffprobe><streams><stream index=\"0\"")
                                   << QString(KSTXMLParserErrorDomain) << qint64(pugi::status_bad_start_element);
        QTest::newRow("no streams") << QByteArray("<ffprobe>\n</ffprobe>\n")
                                    << QString(KSTMediaPropertiesLoadingErrorDomain) << qint64(1);
    }

    void malformedOutput()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        KSTError error;
        QVERIFY(!probeCanned(document, &error));
        QCOMPARE(error.domain(), domain);
        QCOMPARE(error.code(), code);
    }

    void chapterCorrections_data()
    {
        QTest::addColumn<QByteArray>("chapters");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QList<double>>("bounds");
        QTest::addColumn<QStringList>("warnings");

        // The format gives 100 s, so chapter times past it are clamped to 100.
        const QByteArray withDuration = "<format format_name=\"mov\" duration=\"100.000000\"/>";
        // Both times below 0 become 0, with one warning each, the start's first.
        QTest::newRow("negative times") << QByteArray("<chapter start_time=\"-1\" end_time=\"-0.5\"/>") << QByteArray()
                                        << QList<double>{0, 0}
                                        << QStringList{"Correcting chapter marker in %1 with start time < 0.",
                                                       "Correcting chapter marker in %1 with end time < 0."};
        QTest::newRow("end beyond the duration")
            << QByteArray("<chapter start_time=\"90\" end_time=\"120\"/>") << withDuration << QList<double>{90, 100}
            << QStringList{"Correcting chapter marker in %1 with end time > total duration."};
        // A start of 110 and an end of 120 both clamp to 100, each with its own warning.
        QTest::newRow("start beyond the duration")
            << QByteArray("<chapter start_time=\"110\" end_time=\"120\"/>") << withDuration << QList<double>{100, 100}
            << QStringList{"Correcting chapter marker in %1 with start time > total duration.",
                           "Correcting chapter marker in %1 with end time > total duration."};
        // nan and inf become 0 without any warning.
        QTest::newRow("times that are no finite numbers")
            << QByteArray("<chapter start_time=\"nan\" end_time=\"inf\"/>") << withDuration << QList<double>{0, 0}
            << QStringList{};
        // The default format has no duration, so an end of 120 stays.
        QTest::newRow("no duration keeps the end") << QByteArray("<chapter start_time=\"90\" end_time=\"120\"/>")
                                                   << QByteArray() << QList<double>{90, 120} << QStringList{};
    }

    void chapterCorrections()
    {
        QFETCH(QByteArray, chapters);
        QFETCH(QByteArray, format);
        QFETCH(QList<double>, bounds);
        QFETCH(QStringList, warnings);
        const auto properties = probeCanned(canned("<stream index=\"0\" codec_type=\"video\"/>", chapters, format));
        QVERIFY(properties);
        // Drained after create, so the warnings checked are the ones logged when chapters() reads
        // the markers.
        m_log->take();
        const auto list = properties->chapters();
        QVERIFY(list && list->size() == 1);
        QCOMPARE(list->at(0)->startTime(), bounds[0]);
        QCOMPARE(list->at(0)->endTime(), bounds[1]);
        QCOMPARE(list->at(0)->title(), QString());
        QStringList expected;
        // probeCanned always probes m_movie, so %1 is its URL.
        for (const QString &warning : warnings)
            expected << warning.arg(QUrl::fromLocalFile(m_movie).toString());
        QCOMPARE(logged(KSTLogFlagWarning), expected);
    }

    void streamEdgeCases()
    {
        // Data stream 0 and subtitle stream 1, which has no codec name, yield no tracks. Stream
        // 4's drms codec tag and its raw bytes are tested below, as are the starts of video
        // streams 5 and 6 against the format's 1.5 s.
        const auto properties = probeCanned(canned(
            "<stream index=\"0\" codec_type=\"data\" codec_name=\"bin_data\"/>"
            "<stream index=\"1\" codec_type=\"subtitle\"><tag key=\"language\" value=\"eng\"/></stream>"
            "<stream index=\"2\" codec_type=\"subtitle\" codec_name=\"hdmv_pgs_subtitle\" width=\"1920\" "
            "height=\"1080\">"
            "<tag key=\"LANGUAGE\" value=\"ger\"/></stream>"
            "<stream index=\"3\" codec_type=\"audio\" codec_name=\"ac3\" channels=\"6\" bit_rate=\"448000\" "
            "duration=\"12.5\">"
            "<disposition default=\"1\"/><disposition default=\"0\"/>"
            "<tag key=\"Language\" value=\"fre\"/><tag key=\"language\" value=\"eng\"/></stream>"
            "<stream index=\"4\" codec_type=\"audio\" codec_name=\"aac\" codec_tag_string=\"drms\">"
            "<disposition default=\"1\"/><tag key=\"title\" value=\"raw \x01\x02 bytes\"/></stream>"
            "<stream index=\"5\" codec_type=\"video\" codec_name=\"h264\" width=\"1080\" height=\"1920\" "
            "start_time=\"2.2\">"
            "<tag key=\"rotate\" value=\"-90\"/><tag key=\"DURATION\" value=\"N/A\"/></stream>"
            "<stream index=\"6\" codec_type=\"video\" codec_name=\"h264\" start_time=\"0.5\"><tag key=\"rotate\" "
            "value=\"45\"/><tag key=\"DURATION-eng\" value=\"01:01:02.500000000\"/></stream>",
            {},
            "<format format_name=\"asf\" start_time=\"1.5\"><tag key=\"ASF_Protection_Type\" value=\"DRM\"/>"
            "</format>"));
        QVERIFY(properties);
        // The container's protection tag marks the whole movie; with no format duration,
        // duration() is NaN.
        QVERIFY(properties->isDRMProtected());
        QVERIFY(std::isnan(properties->duration()));
        QVERIFY(!properties->chapters());
        // Creation messages are dropped, so each logged() below sees only what reading its tracks
        // logs.
        m_log->take();

        const auto subtitles = properties->subtitleTracks();
        // Only stream 2 gives a subtitle track; it keeps subtitleIndex 1, and its upper-case
        // LANGUAGE tag "ger" still gives "de".
        QCOMPARE(subtitles.size(), 1);
        QCOMPARE(subtitles[0]->streamIndex(), quint64(2));
        QCOMPARE(subtitles[0]->subtitleIndex(), quint64(1));
        QCOMPARE(subtitles[0]->languageCode(), QString("de"));
        QCOMPARE(subtitles[0]->dimensions(), QSizeF(1920, 1080));
        QCOMPARE(subtitles[0]->codecType(), KSTSubtitleTrack::CodecType::Bitmap);

        const auto audio = properties->audioTracks();
        QCOMPARE(audio.size(), 2);
        // Of two language tags, whatever the case of their keys, the first one ("fre") gives "fr",
        // and an info message says so.
        QCOMPARE(audio[0]->languageCode(), QString("fr"));
        QCOMPARE(audio[0]->bitRate(), quint64(448000));
        QCOMPARE(audio[0]->duration(), 12.5);
        QCOMPARE(audio[0]->channelCount(), quint64(6));
        QVERIFY(!audio[0]->isDefault()); // the last disposition counts
        QVERIFY(audio[1]->isDefault());
        // The drms codec tag marks only stream 4 as protected.
        QVERIFY(audio[1]->isDRMProtected());
        QVERIFY(!audio[0]->isDRMProtected());
        QCOMPARE(logged(KSTLogFlagInfo),
                 QStringList{"Probe found multiple language for a stream. Only using the first."});

        const auto video = properties->videoTracks();
        QCOMPARE(video.size(), 2);
        QCOMPARE(video[0]->rotation(), qint64(-90));
        // A rotation of 45 is not supported and reads as 0.
        QCOMPARE(video[1]->rotation(), qint64(0));
        // Pictures start 0.7 s into the movie; a start before the container's counts as its start.
        QVERIFY(qAbs(video[0]->firstPictureTime() - 0.7) < 1e-9);
        // Stream 6 starts at 0.5, before the container's 1.5, so its first picture is at 0.
        QCOMPARE(video[1]->firstPictureTime(), 0.0);
        QCOMPARE(logged(KSTLogFlagInfo), QStringList{"Ignoring unsupported video rotation value: 45"});
        // A statistics tag that is no time says nothing; one that is gives the end, less the stream's start.
        QVERIFY(std::isnan(video[0]->duration()));
        // 01:01:02.5 is 3662.5 s; less the stream's start of 0.5, that gives 3662.
        QCOMPARE(video[1]->duration(), 3662.0);
    }

    void onlyDataStreams()
    {
        // A lone data stream still loads, with no tracks of any kind, unlike a document with no
        // streams at all.
        const auto properties = probeCanned(canned("<stream index=\"0\" codec_type=\"data\"/>"));
        QVERIFY(properties);
        QVERIFY(properties->audioTracks().isEmpty());
        QVERIFY(properties->videoTracks().isEmpty());
        QVERIFY(properties->subtitleTracks().isEmpty());
    }

    void httpURL()
    {
        QFile file(m_movie);
        QVERIFY(file.open(QIODevice::ReadOnly));
        LoopbackFileServer server(file.readAll());
        // Each probe runs on its own thread through std::async, so this thread can keep running
        // QTRY_VERIFY's event loop while it waits.
        const auto probe = [](const QString &url) {
            return std::async(std::launch::async, [url] {
                KSTError error;
                auto properties = KSTMediaProperties::create(KSTURLReference::create(QUrl(url)), &error);
                return std::make_pair(std::move(properties), error);
            });
        };
        // A zero wait only polls whether the result is there.
        const auto ready = [](const auto &future) {
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };

        const QString url = server.url("/movie.mkv");
        auto first = probe(url);
        QTRY_VERIFY_WITH_TIMEOUT(ready(first), 60000);
        auto [properties, error] = first.get();
        QVERIFY2(properties, qPrintable(error.debugDescription()));
        QCOMPARE(properties->containerFormat(), std::optional<QString>("matroska,webm"));
        QCOMPARE(properties->audioTracks().value(0)->languageCode(), QString("de"));
        QCOMPARE(properties->subtitleTracks().value(0)->languageCode(), QString("fr"));
        QCOMPARE(properties->chapters()->size(), 2);
        // Over HTTP the hash is the CRC-32 of the URL's UTF-8 bytes, not of the file's contents.
        QCOMPARE(properties->contentsHash(), quint64(referenceCRC32(url.toUtf8())));

        // Where the streams end is read over HTTP too: the tags of this one say half of it.
        const QString stale = m_folder.filePath(QStringLiteral("stale-tags.mkv"));
        QVERIFY(QFile::exists(stale) || makeEndingShape(stale));
        QFile staleFile(stale);
        QVERIFY(staleFile.open(QIODevice::ReadOnly));
        LoopbackFileServer staleServer(staleFile.readAll());
        auto ends = probe(staleServer.url("/movie.mkv"));
        QTRY_VERIFY_WITH_TIMEOUT(ready(ends), 60000);
        const auto staleProperties = ends.get().first;
        QVERIFY(staleProperties);
        QVERIFY(qAbs(staleProperties->videoTracks().value(0)->endTime() - 10) < 0.05);

        // A server that ignores byte ranges would send the file up to its end for the read of the packets there:
        // only the first byte is asked for, and the probe, which reads the file from its start; the lengths the
        // tags give stand.
        QVERIFY(staleFile.seek(0));
        LoopbackFileServer unseekableServer(staleFile.readAll(), false);
        auto unseekable = probe(unseekableServer.url("/movie.mkv"));
        QTRY_VERIFY_WITH_TIMEOUT(ready(unseekable), 60000);
        const auto unseekableProperties = unseekable.get().first;
        QVERIFY(unseekableProperties);
        // 5 s is the stale tags' length, where the packets gave 10 s when byte ranges were
        // honoured.
        QVERIFY(qAbs(unseekableProperties->videoTracks().value(0)->endTime() - 5) < 0.05);
        QCOMPARE(unseekableServer.requestCount(), 2);

        auto again = probe(url);
        QTRY_VERIFY_WITH_TIMEOUT(ready(again), 60000);
        // Because the HTTP hash comes from the URL, probing the same URL again gives the same
        // hash.
        QCOMPARE(again.get().first->contentsHash(), properties->contentsHash());

        auto missing = probe(server.url("/gone.mkv"));
        QTRY_VERIFY_WITH_TIMEOUT(ready(missing), 60000);
        const auto [none, missingError] = missing.get();
        QVERIFY(!none);
        QCOMPARE(missingError.domain(), QString(KSTMediaPropertiesLoadingErrorDomain));
        // A 404 fails as invalid movie data, code 1, and the description carries the server's
        // status.
        QCOMPARE(missingError.code(), qint64(1));
        QCOMPARE(missingError.localizedDescription(),
                 QStringLiteral("The movie at “%1” couldn’t be opened: Server returned 404 Not Found.")
                     .arg(server.url("/gone.mkv")));
    }

    void nullReferenceIsAnInternalFailure()
    {
        // A null reference throws KSTInternalInconsistencyException instead of returning null with
        // an error.
        QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException, KSTMediaProperties::create(nullptr, nullptr));
    }

    // A file deleted after its reference was made (a load that starts late) is an error, not a broken invariant.
    void deletedFileIsAnError()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Movie.mkv"));
        QVERIFY(writeFile(path, "movie"));
        const KSTURLReferencePtr reference = fileReference(path);
        QVERIFY(QFile::remove(path));
        // The reference notices the removal after a while, so QTRY_VERIFY waits for its url to
        // become empty.
        QTRY_VERIFY(reference->url().isEmpty());
        KSTError error;
        QVERIFY(!KSTMediaProperties::create(reference, &error));
        // This is the same error a path that never existed gives.
        QVERIFY2(error.is(KSTFileErrorDomain, KSTFileNoSuchFileError), qPrintable(error.debugDescription()));
    }
};

QTEST_GUILESS_MAIN(MediaPropertiesTest)
#include "tst_media_properties.moc"
