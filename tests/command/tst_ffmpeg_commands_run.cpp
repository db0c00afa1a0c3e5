/*
 * Builds commands with the task factory and runs them for real on clips made in a temporary
 * folder, judging the bytes that come out rather than the argument text. initTestCase must run
 * first: it makes the tagged Matroska clip that plainCommands, sidecarCharacterSets and
 * hostileFileName read and that segmentAndIFrameRuns copies. Other clips are made on first use and
 * kept in the folder, so a later row naming the same clip reuses the file. probe turns a file into
 * track objects, run launches a process and blocks until it ends, and succeeded, isTransportStream
 * and adtsChannelConfigurations judge the results.
 */
#include "command/KSTFFMPEGTaskFactory.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "../support/GeneratedClips.h"
#include "PGSWriter.h"
#include "loading/KSTMediaProperties.h"
#include "media/KSTMovie.h"
#include "util/KSTError.h"
#include "util/KSTProcess.h"

using namespace KSTGeneratedClips;

// Every built command run on generated clips: stock ffmpeg and ffprobe for the plain commands, the segmenting
// front-end of the tools folder for the segment and i-frame commands.
class FFMPEGCommandsRunTest : public QObject
{
    Q_OBJECT

private:
    // Holds every clip, sidecar and output of the run; QTemporaryDir removes the folder when the
    // test object is destroyed.
    QTemporaryDir m_folder;
    // Path of the tagged clip made in initTestCase; empty until then.
    QString m_movie;

    // Returns null when probing fails, after logging the error text, so the caller's QVERIFY fails
    // with the reason already in the log.
    static std::unique_ptr<KSTMediaProperties> probe(const QString &path)
    {
        KSTError error;
        auto properties = KSTMediaProperties::create(KSTURLReference::create(QUrl::fromLocalFile(path)), &error);
        if (!properties)
            qWarning("probe of %s failed: %s", qPrintable(path), qPrintable(error.debugDescription()));
        return properties;
    }

    // Collects both outputs so callers can inspect the produced bytes and print standard error on
    // failure. The 120-second timeout bounds a run that never ends, and the call blocks until the
    // process has finished.
    static KSTProcessResult run(const std::shared_ptr<KSTProcess> &process)
    {
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->setStandardError(KSTProcess::Output::Collect);
        process->setTimeout(std::chrono::seconds(120));
        process->launch();
        return process->waitUntilFinished();
    }

    // A run counts as good only when it ended as Exited with status 0 and wrote at least one byte
    // to standard output. Anything else logs the status, the output size and standard error, then
    // returns false.
    static bool succeeded(const KSTProcessResult &result)
    {
        if (result.ending == KSTProcessResult::Ending::Exited && result.status == 0 && !result.standardOutput.isEmpty())
            return true;
        qWarning("status %d, %lld bytes, stderr: %s", result.status, qlonglong(result.standardOutput.size()),
                 result.standardError.constData());
        return false;
    }

    // Software encoding: H.264 copying off, a threshold of 1280×720 = 921600 pixels, and no
    // hardware device.
    static KSTTranscodeSettings software() { return {false, 1280 * 720, std::nullopt}; }

    // An MPEG transport stream: packets of 188 bytes starting with 0x47, segments joined by the front-end's
    // separator.
    static bool isTransportStream(const QByteArray &bytes)
    {
        // Each piece between separators must be a whole number of 188-byte packets starting with
        // the sync byte. For example, 376 bytes followed by a separator pass, but 377 bytes do
        // not.
        const QByteArray separator("-------SEGMENT-BREAK-------");
        qsizetype start = 0;
        // After a trailing separator, start equals the size, so the loop ends without checking an
        // empty piece. Two separators in a row fail, because the empty piece between them starts
        // with '-' instead of 0x47.
        while (start < bytes.size()) {
            qsizetype end = bytes.indexOf(separator, start);
            if (end < 0)
                end = bytes.size();
            if ((end - start) % 188 != 0 || bytes.at(start) != 0x47)
                return false;
            start = end + separator.size();
        }
        // Empty output is rejected here, since the loop then checked nothing.
        return !bytes.isEmpty();
    }

    // The channel configuration of every ADTS frame of the AAC sound in a transport stream (0: a program config
    // element in its place), or nothing when the sound is not AAC in ADTS frames.
    static QList<int> adtsChannelConfigurations(const QString &transportStream)
    {
        // Copies the first input's sound out unchanged as raw data on standard output. For AAC in
        // a transport stream, this leaves the ADTS frames back to back for the walk below.
        const auto extraction = KSTProcess::create(
            QStringLiteral("/usr/bin/ffmpeg"),
            {"-nostdin", "-v", "error", "-i", transportStream, "-map", "0:a", "-c", "copy", "-f", "data", "-"});
        const KSTProcessResult extracted = run(extraction);
        const QByteArray &frames = extracted.standardOutput;
        QList<int> configurations;
        // Steps from frame to frame by each header's own length, and stops when fewer than the 7
        // header bytes remain.
        for (qsizetype at = 0; at + 7 <= frames.size();) {
            const auto byte = [&](qsizetype i) { return unsigned(quint8(frames.at(at + i))); };
            // The 13-bit frame length is the low 2 bits of byte 3, all of byte 4, and the top 3
            // bits of byte 5. For example, bytes 0x01, 0x20, 0x40 give 2048 + 256 + 2 = 2306.
            const unsigned length = (byte(3) & 0x03) << 11 | byte(4) << 3 | byte(5) >> 5;
            // A missing sync pattern or a length shorter than a header empties the whole result.
            // The 7-byte minimum also keeps the walk from looping on a zero length.
            if (byte(0) != 0xff || (byte(1) & 0xf0) != 0xf0 || length < 7)
                return {};
            // The channel configuration is the low bit of byte 2 followed by the top two bits of
            // byte 3. For example, byte 2 = 0x01 and byte 3 = 0x80 give (1<<2)|2 = 6.
            configurations << int((byte(2) & 0x01) << 2 | byte(3) >> 6);
            at += length;
        }
        return configurations;
    }

private slots:
    // Runs once before every test function. A failure here leaves m_movie unmade and fails the
    // functions that read it.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_movie = m_folder.filePath(QStringLiteral("tagged.mkv"));
        QVERIFY(makeTaggedMKV(m_movie));
    }

    // Runs the four commands that need no segmenting front-end: snapshot, subtitle extraction,
    // subtitle string conversion and fragment, each against the tagged clip.
    void plainCommands()
    {
        const auto properties = probe(m_movie);
        QVERIFY(properties);
        // value(0) yields a null track pointer when the probe found none, which the factory calls
        // then receive.
        const auto video = properties->videoTracks().value(0);
        const auto subtitle = properties->subtitleTracks().value(0);

        const KSTProcessResult snapshot = run(KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(video, 1.5));
        QVERIFY(succeeded(snapshot));
        const QImage image = QImage::fromData(snapshot.standardOutput, "JPEG");
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(640, 360)); // no larger than the picture

        const KSTProcessResult extraction = run(KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(subtitle));
        QVERIFY(succeeded(extraction));
        // A cue end beginning at 1.5 s and the word "Bonjour" show that the clip's text stream
        // came out as SRT timings and text.
        QVERIFY(extraction.standardOutput.contains(" --> 00:00:01,5"));
        QVERIFY(extraction.standardOutput.contains("Bonjour"));

        // The accented letters check that the string goes in as UTF-8 and comes back out
        // unchanged.
        const QString text = QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nHéllo wörld\n\n");
        const KSTProcessResult conversion = run(KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleString(text));
        QVERIFY(succeeded(conversion));
        QVERIFY(QString::fromUtf8(conversion.standardOutput).contains(QStringLiteral("Héllo wörld")));

        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_movie));
        movie->setVideoTracks(properties->videoTracks());
        movie->setAudioTracks(properties->audioTracks());
        movie->setSubtitleTracks(properties->subtitleTracks());
        // The probed tracks carry their own reference to the same file; the fragment maps the movie's own.
        const QString output = m_folder.filePath(QStringLiteral("fragment.mkv"));
        // Only the status is compared: the fragment is written to a file, so standard output may
        // be empty and succeeded would reject it.
        const KSTProcessResult fragment = run(KSTFFMPEGTaskFactory::fragmentTaskWithMovie(*movie, output));
        QCOMPARE(fragment.status, 0);
        // Probing the written fragment checks that the copy kept exactly one video and one audio
        // stream.
        const auto copied = probe(output);
        QVERIFY(copied);
        QCOMPARE(copied->videoTracks().size(), 1);
        QCOMPARE(copied->audioTracks().size(), 1);
    }

    void segmentAndIFrameRuns_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("withSubtitle");
        QTest::addColumn<bool>("passthrough");
        QTest::addColumn<bool>("laterSegment"); // also a run that seeks into the movie

        // The clip name picks how segmentAndIFrameRuns makes the file. Only the tagged rows also
        // seek into the movie.
        QTest::newRow("copy") << "tagged" << false << true << true;
        QTest::newRow("transcode with burned-in text") << "tagged" << true << false << true;
        QTest::newRow("rotated") << "rotated" << false << true << false;
        QTest::newRow("4K with bitmap subtitle") << "4k-pgs" << true << false << false;
        QTest::newRow("VOB") << "vob" << false << false << false;
    }

    // For each row, makes the clip if it is missing, runs one or two transcoder runs and one
    // i-frame run, and checks each output is a transport stream.
    void segmentAndIFrameRuns()
    {
        QFETCH(QString, clip);
        QFETCH(bool, withSubtitle);
        QFETCH(bool, passthrough);
        QFETCH(bool, laterSegment);
        // The extension follows the clip name: "rotated" gets .mp4, "vob" gets .vob, and the
        // others get .mkv. For example, "4k-pgs" becomes 4k-pgs.mkv.
        const QString path = m_folder.filePath(clip + (clip == "rotated" ? ".mp4" : clip == "vob" ? ".vob" : ".mkv"));
        // Skips making the clip when an earlier row already left the file in the folder.
        if (!QFile::exists(path)) {
            if (clip == "tagged") {
                QVERIFY(QFile::copy(m_movie, path));
            } else if (clip == "4k-pgs") {
                // The 4K clip joins a one-second 3840×2160 picture with a PGS stream drawn on a
                // 1920×1080 canvas, both stream-copied. The subtitle canvas is therefore smaller
                // than the picture.
                const QString plain = m_folder.filePath("4k-plain.mkv");
                const QString sup = m_folder.filePath("box.sup");
                QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=3840x2160:rate=2:duration=1", "-c:v", "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain}));
                // A white box 400×60 at (100, 900) on the canvas, shown from 0 to 0.9 s.
                QVERIFY(writeFile(sup, KSTPGSWriter::oneRectangle({1920, 1080}, {100, 900, 400, 60}, 0, 0.9)));
                QVERIFY(ffmpeg({"-i", plain, "-i", sup, "-map", "0", "-map", "1", "-c", "copy", path}));
            } else if (clip == "rotated") {
                QVERIFY(makeRotatedMP4(path, 90, "640x360", 2));
            } else {
                // The remaining clip is a VOB with MPEG-2 video at 720×576 and AC-3 sound, two
                // seconds long.
                QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=duration=2", "-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob", path}));
            }
        }
        const auto properties = probe(path);
        QVERIFY(properties);
        const KSTVideoTrackPtr video = properties->videoTracks().value(0);
        const KSTAudioTrackPtr audio = properties->audioTracks().value(0);
        // Rows without a subtitle pass a null subtitle, so nothing is burned in.
        const KSTSubtitleTrackPtr subtitle = withSubtitle ? properties->subtitleTracks().value(0) : nullptr;
        QVERIFY(video);
        QVERIFY(!withSubtitle || subtitle);

        KSTTranscodeSettings settings = software();
        settings.allowH264Passthrough = passthrough;
        // Offset 0 always runs. Rows marked laterSegment also run offset 1, which seeks into the
        // movie.
        for (const unsigned offset : laterSegment ? QList<unsigned>{0, 1} : QList<unsigned>{0}) {
            // The request carries segment length 1, the offset, the sound, volume 1.5, AAC, the
            // picture and the subtitle, in that order.
            const auto process = KSTFFMPEGTaskFactory::transcoderTask(
                {1, offset, audio, 1.5, KSTTranscoderAudioCodec::AAC, video, subtitle}, settings);
            const QString arguments = process->arguments().join(u' ');
            // Copying shows only where it is allowed and the clip is not rotated; the rotated MP4
            // is re-encoded even with copying on.
            QCOMPARE(arguments.contains("-c:v copy"), passthrough && clip != "rotated");
            // The subtitles filter gets a start of 1 s only in the seeking run of a row with a
            // subtitle, since one segment of length 1 is one second.
            QCOMPARE(arguments.contains(":ss=1"), offset == 1 && withSubtitle);
            const KSTProcessResult segments = run(process);
            // The argument text is printed on failure, so a broken command can be read back from
            // the log.
            QVERIFY2(succeeded(segments), qPrintable(arguments));
            QVERIFY2(isTransportStream(segments.standardOutput), qPrintable(arguments));
        }
        // The i-frame run takes time 1 for seeking rows and 0 for the others, with the same
        // subtitle as the segment runs.
        const auto iframe = KSTFFMPEGTaskFactory::IFrameTaskWithVideoTrack(video, subtitle, laterSegment ? 1 : 0);
        const KSTProcessResult picture = run(iframe);
        QVERIFY2(succeeded(picture), qPrintable(iframe->arguments().join(u' ')));
        QVERIFY(isTransportStream(picture.standardOutput));
    }

    // Sound of any layout, told by its container or not, comes out of each audio encoder in a layout its players
    // know: AAC with a channel configuration of its own in every frame's header.
    void soundLayouts_data()
    {
        QTest::addColumn<QString>("sound");  // the layout made, and the source's codec and container
        QTest::addColumn<unsigned>("codec"); // a KSTTranscoderAudioCodec
        QTest::addColumn<QString>("layout"); // as ffprobe names the output's

        const auto row = [](const char *name, const char *sound, unsigned codec, const char *layout) {
            QTest::newRow(name) << QString::fromLatin1(sound) << codec << QString::fromLatin1(layout);
        };
        // Codec numbers follow the enum as the row names pair them: 0 is MP3, 1 is AC-3, 2 is
        // E-AC-3 and 3 is AAC.
        row("AC-3 5.1(side) to AAC", "5.1(side) ac3 mkv", 3, "5.1");
        row("AC-3 5.1(side), mp4, to AAC", "5.1(side) ac3 mp4", 3, "5.1");
        row("DTS 5.1(side) to AAC", "5.1(side) dca mkv", 3, "5.1");
        row("E-AC-3 5.1(side) to AAC", "5.1(side) eac3 mp4", 3, "5.1");
        row("5.0(side) to AAC", "5.0(side) ac3 mkv", 3, "5.0");
        // Layouts without a standard AAC configuration come out as one that has one: 7.1(wide)
        // becomes 5.1, 2.1 becomes stereo and quad(side) becomes 5.0.
        row("7.1(wide) to AAC", "7.1(wide) pcm_s16le mov", 3, "5.1");
        row("2.1 to AAC", "2.1 ac3 mkv", 3, "stereo");
        row("AC-3 quad(side) to AAC", "quad(side) ac3 mkv", 3, "5.0");
        // Matroska keeps no layout for PCM: ffmpeg takes the usual one for the count.
        row("6 channels, layout untold, to AAC", "5.1(side) pcm_s16le mkv", 3, "5.1");
        // Three PCM channels in Matroska, with no layout kept, come out as stereo after AAC
        // encoding.
        row("3 channels, layout untold, to AAC", "3.0 pcm_s16le mkv", 3, "stereo");
        row("mono to AAC", "mono ac3 mkv", 3, "mono");
        row("AC-3 5.1(side) to MP3", "5.1(side) ac3 mkv", 0, "stereo");
        row("AC-3 5.1(side) to AC-3", "5.1(side) ac3 mkv", 1, "5.1(side)");
        row("AC-3 5.1(side) to E-AC-3", "5.1(side) ac3 mkv", 2, "5.1(side)");
        row("7.1(wide) to AC-3", "7.1(wide) pcm_s16le mov", 1, "5.1(side)");
    }

    // Makes a two-second clip in the row's layout, codec and container, transcodes its sound with
    // the chosen encoder, and checks the layout ffprobe reports. For AAC it also checks every
    // frame header.
    void soundLayouts()
    {
        QFETCH(QString, sound);
        QFETCH(unsigned, codec);
        QFETCH(QString, layout);
        const QStringList made = sound.split(u' ');
        // The file name comes from the row's text with parentheses removed. For example,
        // "5.1(side) ac3 mkv" becomes 5.1side-ac3-mkv.mkv.
        const QString path = m_folder.filePath(QString(made.join(u'-')).remove(u'(').remove(u')') + u'.' + made.at(2));
        if (!QFile::exists(path)) {
            // The sine tone is reformatted to the row's layout before encoding. "-strict -2" lets
            // ffmpeg use encoders it marks as experimental.
            QVERIFY(ffmpeg({"-f",       "lavfi",
                            "-i",       "testsrc2=size=320x180:rate=25:duration=2",
                            "-f",       "lavfi",
                            "-i",       "sine=frequency=440:sample_rate=48000:duration=2",
                            "-af",      "aformat=channel_layouts=" + made.at(0),
                            "-c:v",     "libx264",
                            "-preset",  "ultrafast",
                            "-pix_fmt", "yuv420p",
                            "-c:a",     made.at(1),
                            "-strict",  "-2",
                            path}));
        }
        const auto properties = probe(path);
        QVERIFY(properties);
        const KSTAudioTrackPtr audio = properties->audioTracks().value(0);
        QVERIFY(audio);

        KSTTranscodeSettings settings = software();
        settings.allowH264Passthrough = true;
        // Copying is allowed here, so the picture is passed through and only the sound is encoded.
        const auto process = KSTFFMPEGTaskFactory::transcoderTask(
            {5, 0, audio, 1, KSTTranscoderAudioCodec(codec), properties->videoTracks().value(0), {}}, settings);
        const KSTProcessResult segments = run(process);
        QVERIFY2(succeeded(segments), qPrintable(process->arguments().join(u' ')));
        // One segment: the clip is shorter than one.
        const QString output = m_folder.filePath(QStringLiteral("layout.ts"));
        // The run's output is written to a file so that ffprobe and the ADTS walk can read it.
        QVERIFY(writeFile(output, segments.standardOutput));
        const auto served = KSTProcess::create(QStringLiteral("/usr/bin/ffprobe"),
                                               {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream=channel_layout", "-of", "csv=p=0", output});
        // Only the first line of ffprobe's CSV output is compared: the layout name of the first
        // audio stream.
        QCOMPARE(QString::fromUtf8(run(served).standardOutput).section(u'\n', 0, 0).trimmed(), layout);
        // For AAC, every frame must carry the standard configuration of the expected layout. For
        // example, "5.1" maps to 6, and a frame carrying 0 fails the comparison.
        if (KSTTranscoderAudioCodec(codec) == KSTTranscoderAudioCodec::AAC) {
            const QList<int> configurations = adtsChannelConfigurations(output);
            QVERIFY(configurations.size() > 80); // 2 s of 1024-sample frames at 48 kHz
            const QHash<QString, int> standard{{"mono", 1}, {"stereo", 2}, {"3.0", 3}, {"4.0", 4},
                                               {"5.0", 5},  {"5.1", 6},    {"7.1", 7}};
            // Comparing as sets requires all frames to carry one and the same configuration.
            QCOMPARE(QSet<int>(configurations.begin(), configurations.end()), QSet<int>{standard.value(layout)});
        }
    }

    // charset is the encoding the sidecar is written in; charenc is what the subtitles filter must
    // be told for it.
    void sidecarCharacterSets_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("charenc");
        QTest::newRow("windows-1255 Hebrew") << "WINDOWS-1255"
                                             << "ISO-8859-8";
        QTest::newRow("UTF-16LE with BOM") << "UTF-16LE"
                                           << "UTF-8";
    }

    // Writes a Hebrew sidecar in the row's encoding next to the tagged clip. It then checks both
    // the charenc in the built filter and that ffmpeg recodes every cue.
    void sidecarCharacterSets()
    {
        QFETCH(QString, charset);
        QFETCH(QString, charenc);
        const QString text = QStringLiteral("\uFEFF1\n00:00:00,200 --> 00:00:01,800\nשלום עולם, מה שלומך היום?\n\n"
                                            "2\n00:00:02,000 --> 00:00:02,900\nזה סרט יפה מאוד\n");
        const auto iconv = KSTProcess::create("/usr/bin/iconv", {"-f", "UTF-8", "-t", charset});
        // The byte-order mark is kept only for UTF-16LE; text.mid(1) drops it before converting to
        // the single-byte charset.
        iconv->setStandardInput((charset == "UTF-16LE" ? text : text.mid(1)).toUtf8());
        iconv->setStandardOutput(KSTProcess::Output::Collect);
        iconv->launch();
        // The sidecar is named after the tagged clip with the charset in between, so each row
        // writes its own file.
        const QString sidecar = m_folder.filePath(QStringLiteral("tagged.%1.srt").arg(charset));
        QVERIFY(writeFile(sidecar, iconv->waitUntilFinished().standardOutput));

        const auto movie = probe(m_movie);
        const auto subtitles = probe(sidecar);
        QVERIFY(movie && subtitles);
        const auto process =
            KSTFFMPEGTaskFactory::transcoderTask({5, 0, movie->audioTracks().value(0), 1, KSTTranscoderAudioCodec::MP3,
                                                  movie->videoTracks().value(0), subtitles->subtitleTracks().value(0)},
                                                 software());
        const QStringList arguments = process->arguments();
        // The filter text is the argument that follows "-vf".
        const QString filter = arguments.value(arguments.indexOf("-vf") + 1);
        // The colons on both sides make sure the match is the whole charenc value, not a prefix of
        // a longer name.
        QVERIFY2(filter.contains(":charenc=" + charenc + ":"), qPrintable(filter));
        const KSTProcessResult result = run(process);
        QVERIFY(succeeded(result));
        // ffmpeg's recoding message would mean the charset passed did not match the file's bytes.
        QVERIFY2(!result.standardError.contains("Unable to recode subtitle event"), result.standardError.constData());
    }

    // The file name holds an apostrophe, a semicolon, a $( ) command substitution, brackets, a
    // comma and a colon. A snapshot and a burned-in transcode must both still work on it.
    void hostileFileName()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("a'b;$(touch x) [c],d:e.mkv"));
        QVERIFY(QFile::copy(m_movie, path));
        const auto properties = probe(path);
        QVERIFY(properties);
        const auto video = properties->videoTracks().value(0);
        QVERIFY(succeeded(run(KSTFFMPEGTaskFactory::snapshotTaskWithVideoTrack(video, 1))));
        const KSTProcessResult burned = run(KSTFFMPEGTaskFactory::transcoderTask(
            {5, 0, properties->audioTracks().value(0), 1, KSTTranscoderAudioCodec::MP3, video,
             properties->subtitleTracks().value(0)},
            software()));
        QVERIFY(succeeded(burned));
        QVERIFY(isTransportStream(burned.standardOutput));
        // No file named x may appear, in the temporary folder or in the working directory, where
        // $(touch x) would make one if a shell read the name.
        QVERIFY(!QFile::exists(folder.filePath("x")));
        QVERIFY(!QFile::exists(QDir::current().filePath("x")));
    }
};

QTEST_GUILESS_MAIN(FFMPEGCommandsRunTest)
#include "tst_ffmpeg_commands_run.moc"
