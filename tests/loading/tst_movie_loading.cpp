// Loading movies with the real prober on generated clips, and with a stand-in prober for canned documents and
// for counting how many probes run at once.

#include "media/KSTMediaSettingsKeys.h"
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cmath>

#include "../support/AnotherUser.h"
#include "../support/LoadingTestSupport.h"
#include "../support/LogCapture.h"
#include "../support/LoopbackFileServer.h"
#include "loading/KSTMediaProperties.h"
#include "loading/KSTMovieLoader.h"
#include "media/KSTPreferredLanguages.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

using namespace KSTLoadingTestSupport;

namespace {

// Holds what one call of the loader's completion handler delivered; done tells loadBatch that the
// handler ran, and onMainThread records whether it ran on the application's thread.
struct BatchResult
{
    QList<KSTMoviePtr> movies;
    QList<KSTError> errors;
    bool onMainThread = false;
    bool done = false;
};

// Loads the URLs and waits for the completion, spinning the event loop.
BatchResult loadBatch(const QList<QUrl> &urls)
{
    // The handler captures the shared pointer by value, so its writes land in the same object the
    // wait below polls, however long the loader keeps the handler.
    auto result = std::make_shared<BatchResult>();
    KSTMovieLoader::loadFromURLs(urls, settings(),
                                 [result](const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors) {
                                     result->movies = movies;
                                     result->errors = errors;
                                     // The tests require the answer on the application's thread,
                                     // so the handler compares the thread that runs it against
                                     // qApp's thread.
                                     result->onMainThread = QThread::currentThread() == qApp->thread();
                                     result->done = true;
                                 });
    // qWaitFor spins the event loop until done is set or 60 000 ms pass. On time-out the partial
    // result is still returned, with done false and empty lists, so the caller's checks fail
    // instead of hanging.
    if (!QTest::qWaitFor([&] { return result->done; }, 60000))
        qWarning("the batch did not complete");
    return *result;
}

// Keeps the order the loader returned the movies in, so comparing against an expected list also
// checks their order.
QStringList titles(const QList<KSTMoviePtr> &movies)
{
    QStringList names;
    for (const KSTMoviePtr &movie : movies)
        names << movie->title();
    return names;
}

QByteArray canned(const QByteArray &streams, const QByteArray &format)
{
    // Wraps stream and format XML in the layout of ffprobe's XML output, so a fake prober can
    // print it with cat; format may carry extra elements, such as packets placed before the format
    // element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ffprobe>\n<streams>" + streams + "</streams>\n" + format
        + "\n</ffprobe>\n";
}

// A supported 320×240 H.264 stream; with goodAudio and plainFormat it makes a document the loader
// accepts as a 10 s movie.
const QByteArray goodVideo = "<stream index=\"0\" codec_name=\"h264\" codec_type=\"video\" codec_tag_string=\"avc1\" "
                             "width=\"320\" height=\"240\"/>";
const QByteArray goodAudio = "<stream index=\"1\" codec_name=\"aac\" codec_type=\"audio\" channels=\"2\"/>";
// Its duration attribute is the source of the 10.0 s duration that errorOrder checks after its
// first load.
const QByteArray plainFormat = "<format format_name=\"asf\" duration=\"10.000000\"/>";

// Lists each subtitle track as "file=language" and joins them with commas; a track without a
// language code gives, for example, "Movie.srt=".
QString subtitleFileNames(const KSTMovie &movie)
{
    QStringList names;
    for (const KSTSubtitleTrackPtr &track : movie.subtitleTracks())
        names << track->container()->filename() + u'=' + track->languageCode();
    return names.join(u',');
}

} // namespace

class MovieLoadingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    // Holds the clips generated once in initTestCase, which copyClip copies into each test's own
    // folder.
    QTemporaryDir m_clips;
    // The prober folder read from the environment at start-up; init puts it back before each test.
    QByteArray m_realToolsFolder;
    QString m_clip; // MKV: video and audio
    QString m_mp4;

    // Filled by makeServedWholeClips on the first servedWhole row and reused by every later row.
    QTemporaryDir m_servedWhole;

    // 10 s in Matroska, MP4 with its index after its media (ffmpeg's default) and before, and MPEG-TS; those named
    // "cut" hold the first 70 % of their whole one's bytes, the "untyped" one lacks its file type box.
    bool makeServedWholeClips()
    {
        const auto path = [this](const char *name) { return m_servedWhole.filePath(QString::fromLatin1(name)); };
        // All three outputs are stream copies of the one Matroska clip; the two MP4 files differ
        // only by +faststart, which moves the index before the media.
        if (!makeClip(path("whole.mkv"), QStringLiteral("160x120"), 10)
            || !KSTGeneratedClips::ffmpeg({"-i", path("whole.mkv"), "-c", "copy", path("index-last.mp4")})
            || !KSTGeneratedClips::ffmpeg(
                {"-i", path("whole.mkv"), "-c", "copy", "-movflags", "+faststart", path("index-first.mp4")})
            || !KSTGeneratedClips::ffmpeg({"-i", path("whole.mkv"), "-c", "copy", path("whole.ts")}))
            return false;
        // An older QuickTime file's shape: no file type box, which the head is not read without.
        QFile indexLast(path("index-last.mp4"));
        // If the index-last file can't be read, generation fails and servedWhole's QVERIFY stops
        // the row.
        if (!indexLast.open(QIODevice::ReadOnly))
            return false;
        QByteArray untyped = indexLast.readAll();
        // An ISO media file starts with a box whose 4-byte size comes before its 4-byte type, so
        // bytes 4 to 7 name the first box. Renaming "ftyp" to "free" keeps the box's length, so
        // readers skip it as padding and the file has no type box.
        if (untyped.mid(4, 4) != "ftyp"
            || !KSTGeneratedClips::writeFile(path("untyped-index-last.mov"), untyped.replace(4, 4, "free")))
            return false;
        // Each cut keeps 7/10 of its whole file's bytes with integer division: a 100 000-byte file
        // keeps its first 70 000 bytes. servedWhole then expects such a movie to end between 3 and
        // 9 s.
        for (const auto &[whole, cut] :
             {std::pair("whole.mkv", "cut.mkv"), std::pair("index-last.mp4", "cut-index-last.mp4"),
              std::pair("index-first.mp4", "cut-index-first.mp4")}) {
            QFile file(path(whole));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QByteArray bytes = file.readAll();
            if (!KSTGeneratedClips::writeFile(path(cut), bytes.left(bytes.size() * 7 / 10)))
                return false;
        }
        return true;
    }

    // Copies source, or the default Matroska clip when source is empty, into folder under name,
    // and returns the destination path for the test to load.
    QString copyClip(const QString &folder, const QString &name, const QString &source = {})
    {
        const QString path = QDir(folder).filePath(name);
        QFile::copy(source.isEmpty() ? m_clip : source, path);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid() && m_clips.isValid());
        // Settings are pointed at the temporary folder, so no test reads or changes the user's own
        // settings.
        isolateSettings(m_settings);
        m_realToolsFolder = qgetenv("KESTRO_TOOLS_DIR");
        m_clip = m_clips.filePath(QStringLiteral("clip.mkv"));
        m_mp4 = m_clips.filePath(QStringLiteral("clip.mp4"));
        // Both clips come from makeClip with its default size and length, and every test that
        // copies a clip depends on them.
        QVERIFY(makeClip(m_clip));
        QVERIFY(makeClip(m_mp4));
    }

    void init()
    {
        // Each test starts with the real prober, whatever a fake tool in an earlier test changed.
        qputenv("KESTRO_TOOLS_DIR", m_realToolsFolder);
        // Track-selection settings and the preferred language are reset, so choices that favour
        // English never depend on the machine's locale or on a previous test.
        resetTrackSelectionSettings();
        KSTPreferredLanguages::setPreferredLanguagesForTesting(QStringList{QStringLiteral("en-US")});
    }

    // Loading a folder yields the movies lying directly in it and nothing deeper. Files that
    // aren't movies are skipped without an error, and a subtitle file with a movie's base name
    // attaches to that movie.
    void folderIsExpandedOneLevel()
    {
        QTemporaryDir folder;
        copyClip(folder.path(), "a.mkv");
        copyClip(folder.path(), "b.mp4", m_mp4);
        copyClip(folder.path(), "c.mkv");
        QVERIFY(KSTGeneratedClips::writeFile(folder.filePath("b.srt"), srt()));
        QVERIFY(KSTGeneratedClips::writeFile(folder.filePath("notes.txt"), "notes"));
        // A dot-underscore companion file with a movie extension: it is neither listed as a movie
        // nor reported as an error.
        QVERIFY(KSTGeneratedClips::writeFile(folder.filePath("._a.mkv"), QByteArray(4096, '\x05')));
        QVERIFY(QDir(folder.path()).mkdir("sub"));
        // d.mkv sits one level down, so it appears in neither the titles nor the errors.
        copyClip(folder.filePath("sub"), "d.mkv");

        QStringList listed; // the file system's own order
        // Only the three movies are picked from the unsorted listing, so the expected order is
        // whatever the file system returns, and the loader must keep it.
        for (const QFileInfo &entry : QDir(folder.path()).entryInfoList(QDir::Files, QDir::Unsorted))
            if (QStringList{"a.mkv", "b.mp4", "c.mkv"}.contains(entry.fileName()))
                listed << entry.fileName();

        const BatchResult result = loadBatch({QUrl::fromLocalFile(folder.path())});
        QVERIFY(result.onMainThread);
        QCOMPARE(result.errors.size(), 0);
        QCOMPARE(titles(result.movies), listed);
        for (const KSTMoviePtr &movie : result.movies) {
            QCOMPARE(movie->thread(), qApp->thread());
            // A movie loaded in a batch is complete: it is on the main thread and does not ask to
            // be loaded again.
            QVERIFY(!movie->needsReload());
            const KSTSubtitleTrackList subtitles = movie->subtitleTracks();
            // b.srt shares b.mp4's base name, so it is a sidecar of that movie alone.
            if (movie->title() == "b.mp4") {
                QCOMPARE(subtitles.size(), 1);
                QCOMPARE(subtitles.last()->container()->filename(), QStringLiteral("b.srt"));
            } else {
                QVERIFY(subtitles.isEmpty());
            }
        }
    }

    // A file that fails goes into the error list, while the movies before and after it keep their
    // relative order.
    void failuresComeBesideTheMoviesInOrder()
    {
        QTemporaryDir folder;
        const QString first = copyClip(folder.path(), "1.mkv");
        const QString text = folder.filePath("x.mkv");
        // Text with a movie extension reaches the prober and is refused as holding no movie data.
        QVERIFY(KSTGeneratedClips::writeFile(text, "this is no movie\n"));
        const QString third = copyClip(folder.path(), "3.mkv");
        const BatchResult result =
            loadBatch({QUrl::fromLocalFile(first), QUrl::fromLocalFile(text), QUrl::fromLocalFile(third)});
        QVERIFY(result.onMainThread);
        QCOMPARE(titles(result.movies), (QStringList{"1.mkv", "3.mkv"}));
        QCOMPARE(result.errors.size(), 1);
        const KSTError &error = result.errors.first();
        QCOMPARE(error.domain(), QString(KSTMediaPropertiesLoadingErrorDomain));
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.localizedDescription(), QStringLiteral("The file does not contain valid movie data."));
        // The error carries the failing file's URL, so the caller can tell which of several inputs
        // failed.
        QCOMPARE(error.url(), QUrl::fromLocalFile(text));
    }

    void emptyListAndEmptyFolder()
    {
        // An empty list still calls the handler once, on the main thread, with two empty lists.
        const BatchResult empty = loadBatch({});
        QVERIFY(empty.done && empty.onMainThread);
        QVERIFY(empty.movies.isEmpty() && empty.errors.isEmpty());

        QTemporaryDir folder;
        // An empty folder gives one error instead of an empty success.
        const BatchResult emptyFolder = loadBatch({QUrl::fromLocalFile(folder.path())});
        QVERIFY(emptyFolder.movies.isEmpty());
        QCOMPARE(emptyFolder.errors.size(), 1);
    }

    // A folder of hundreds of movies must not start hundreds of probers at once.
    void batchIsBoundedAndOrdered()
    {
        QTemporaryDir work;
        // running holds one file for each prober process alive at a given moment.
        QVERIFY(QDir(work.path()).mkdir("running"));
        const QString document = work.filePath("doc.xml");
        // The packets near the end, as the probe lists them with the streams.
        const QByteArray packets = "<packets><packet stream_index=\"0\" pts_time=\"9.96\" dts_time=\"9.96\" "
                                   "duration_time=\"0.04\" flags=\"__\"/></packets>";
        // The packet at 9.96 s lasts 0.04 s, so the streams end at 10.0 s, and the loader learns
        // this from the same run that lists them.
        QVERIFY(KSTGeneratedClips::writeFile(document, canned(goodVideo + goodAudio, packets + plainFormat)));
        const QByteArray running = QFile::encodeName(work.filePath("running"));
        const QByteArray counts = QFile::encodeName(work.filePath("counts"));
        // The fake prober marks itself in running under its process id, appends the number of
        // marks to counts, and waits 50 ms so that runs started together overlap. It then removes
        // its mark and prints the canned document.
        const auto tools = fakeTool("ffprobe",
                                    "touch '" + running
                                        + "/$$'\n"
                                          "ls '"
                                        + running + "' | wc -l >> '" + counts
                                        + "'\n"
                                          "sleep 0.05\n"
                                          "rm '"
                                        + running
                                        + "/$$'\n"
                                          "exec cat '"
                                        + QFile::encodeName(document) + "'");
        QList<QUrl> urls;
        QStringList names;
        // Names run from m00 to m63, zero-padded, so the names list and the titles compare in
        // order. Each file's content is only its name, because the fake prober never reads it.
        for (int index = 0; index < 64; ++index) {
            const QString name = QStringLiteral("m%1.mkv").arg(index, 2, 10, QLatin1Char('0'));
            QVERIFY(KSTGeneratedClips::writeFile(work.filePath(name), name.toUtf8()));
            urls << QUrl::fromLocalFile(work.filePath(name));
            names << name;
        }
        const BatchResult result = loadBatch(urls);
        QCOMPARE(result.errors.size(), 0);
        QCOMPARE(titles(result.movies), names);
        QFile file(QString::fromLocal8Bit(counts));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int most = 0, runs = 0;
        // Each non-empty line of counts is one prober run together with how many were running as
        // it started; most keeps the largest such number.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            ++runs;
            most = std::max(most, line.trimmed().toInt());
        }
        // Each movie once: the one run also reads where its streams end.
        QCOMPARE(runs, 64);
        // With 64 movies and 50 ms probes, starting them all at once would push most above the
        // thread count.
        QVERIFY2(most <= QThread::idealThreadCount(), qPrintable(QString::number(most)));
    }

    // Each row pairs a document holding more than one fault with the error that must be reported
    // first.
    void errorOrder_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        const QByteArray drmTag = "<tag key=\"ASF_Protection_Type\" value=\"DRM\"/>";
        // Without a duration the load fails with code 3, even though the DRM tag (code 4 in the
        // next row) is also present.
        QTest::newRow("no duration before DRM")
            << canned(goodVideo, "<format format_name=\"asf\">" + drmTag + "</format>") << 3
            << "The movie duration could not be determined.";
        QTest::newRow("DRM") << canned(goodVideo,
                                       "<format format_name=\"asf\" duration=\"5.0\">" + drmTag + "</format>")
                             << 4 << "The movie is protected by DRM.";
        // The stream with no codec is reported as unsupported (code 2) before the later stream
        // tagged drmi.
        QTest::newRow("unsupported video before protected video")
            << canned("<stream index=\"0\" codec_name=\"none\" codec_type=\"video\" codec_tag_string=\"[0][0][0][0]\"/>"
                      "<stream index=\"1\" codec_name=\"h264\" codec_type=\"video\" codec_tag_string=\"drmi\"/>",
                      plainFormat)
            << 2 << "The movie contains video data in an unsupported format.";
        QTest::newRow("protected video") << canned(
            "<stream index=\"0\" codec_name=\"h264\" codec_type=\"video\" codec_tag_string=\"drmi\"/>", plainFormat)
                                         << 4 << "The movie’s video data is protected by DRM.";
    }

    // A first load with a good document sets the movie's facts. A second load with the row's
    // faulty document must fail with the row's error and keep those facts.
    void errorOrder()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, code);
        QFETCH(QString, description);
        QTemporaryDir work;
        // The real clip is copied only so the file exists; the fake prober ignores it and prints
        // documentPath instead.
        const QString path = copyClip(work.path(), "Movie.wmv");
        const QString documentPath = work.filePath("doc.xml");
        QVERIFY(KSTGeneratedClips::writeFile(documentPath, canned(goodVideo + goodAudio, plainFormat)));
        const auto tools = fakeTool("ffprobe", "exec cat '" + QFile::encodeName(documentPath) + "'");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        QCOMPARE(movie->duration(), 10.0);
        // Clearing the log and marking the movie for reload lets the checks below see what the
        // failing load wrote.
        movie->setParseLog({});
        movie->setNeedsReload(true);

        // The fake prober reads documentPath on each run, so rewriting the file changes the answer
        // of the next probe.
        QVERIFY(KSTGeneratedClips::writeFile(documentPath, document));
        QVERIFY(!KSTMovieLoader(*movie).loadWithError(settings(), &error));
        QCOMPARE(error.domain(), QString(KSTMovieLoadingErrorDomain));
        QCOMPARE(error.code(), code);
        QCOMPARE(error.localizedDescription(), description);
        QCOMPARE(error.url(), QUrl::fromLocalFile(path));
        // The prober's output is kept twice: on the error under KSTMovieLoadingLogKey and in the
        // movie's parse log.
        QCOMPARE(error.userInfoValue("KSTMovieLoadingLogKey").toString(), QString::fromUtf8(document));
        QCOMPARE(movie->parseLog(), QString::fromUtf8(document));
        // The earlier facts stay.
        QCOMPARE(movie->duration(), 10.0);
        QCOMPARE(movie->audioTracks().size(), 1);
        QCOMPARE(movie->videoTracks().first()->codec(), QStringLiteral("h264"));
        QVERIFY(movie->needsReload());
    }

    // Calling loadWithError without an error pointer throws KSTInternalInconsistencyException; it
    // does not return false.
    void missingOutErrorIsAnInvariantFailure()
    {
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                                 KSTMovieLoader(*movie).loadWithError(settings(), nullptr));
    }

    // Only subtitles: the encoder would make black pictures for ever.
    void fileWithoutAudioAndVideoFails()
    {
        QTemporaryDir work;
        const QString subtitles = work.filePath("in.srt");
        QVERIFY(KSTGeneratedClips::writeFile(subtitles, srt()));
        const QString path = work.filePath("only-subtitles.mkv");
        // ffmpeg turns the .srt file into a Matroska file holding only a subtitle stream.
        QVERIFY(KSTGeneratedClips::ffmpeg({"-i", subtitles, "-c:s", "srt", path}));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        KSTError error;
        QVERIFY(!KSTMovieLoader(*movie).loadWithError(settings(), &error));
        // This failure comes from the movie-loading domain with code 2, yet its text matches the
        // media-properties error for no movie data.
        QVERIFY(error.is(KSTMovieLoadingErrorDomain, 2));
        QCOMPARE(error.localizedDescription(), QStringLiteral("The file does not contain valid movie data."));
        // After the failure the embedded subtitle track is not kept, and the movie stays marked
        // for reload.
        QVERIFY(movie->subtitleTracks().isEmpty());
        QVERIFY(movie->needsReload());
    }

    // Sidecars are regular files named after the movie's base name, optionally with a language
    // part before .srt.
    void sidecarSubtitleFiles()
    {
        QTemporaryDir work;
        const QString path = copyClip(work.path(), "Movie.mkv");
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Movie.en.srt"), srt("Hello")));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Movie.srt"), srt("Hi")));
        // Movies.srt has a different base name, so it is ignored.
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Movies.srt"), srt("Other")));
        QVERIFY(QDir(work.path()).mkdir("Movie.de.srt")); // no regular file
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        // Sorted because the test requires no order between sidecar tracks.
        QStringList found = subtitleFileNames(*movie).split(u',');
        found.sort();
        QCOMPARE(found, (QStringList{"Movie.en.srt=en", "Movie.srt="}));
        // Deleting a sidecar file drops its track.
        QVERIFY(QFile::remove(work.filePath("Movie.en.srt")));
        // The removal is noticed after loading, so QTRY_COMPARE polls until the track is gone, up
        // to its default time-out.
        QTRY_COMPARE(subtitleFileNames(*movie), QStringLiteral("Movie.srt="));
    }

    // An unreadable subtitle file beside the movie is skipped. Checked by a child run as another user, since
    // root may read every file.
    void unreadableSidecarIsSkipped()
    {
        // Only root can start the child under another user, so other users skip the test.
        if (::geteuid() != 0)
            QSKIP("needs root to run the child as another user");
        QTemporaryDir work;
        // With Qt's permission flags, 0x7777 gives read, write and execute to owner, user, group
        // and others, so the other user can enter the folder.
        QFile::setPermissions(work.path(), QFileDevice::Permissions(0x7777));
        const QString path = copyClip(work.path(), "Movie.mkv");
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Movie.en.srt"), srt("Hello")));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Movie.fr.srt"), srt("Bonjour")));
        // 0x4444 is read-only for everyone, so the child can read the movie and the English
        // subtitles.
        QFile::setPermissions(path, QFileDevice::Permissions(0x4444));
        QFile::setPermissions(work.filePath("Movie.en.srt"), QFileDevice::Permissions(0x4444));
        // 0x6000 is read and write for the owner alone, and the owner is root here, so the child
        // cannot read the French file.
        QFile::setPermissions(work.filePath("Movie.fr.srt"), QFileDevice::Permissions(0x6000));
        QVERIFY(QDir(work.path()).mkdir("config"));
        // The child's XDG_CONFIG_HOME points at this folder, so it must be writable by the other
        // user.
        QFile::setPermissions(work.filePath("config"), QFileDevice::Permissions(0x7777));

        QTemporaryDir reachable;
        // The child runs this same program with KST_LOADING_CHILD_MOVIE set, which main sends to
        // loadMovieAsChild.
        const KSTAnotherUser::Command command =
            KSTAnotherUser::command(reachable, QCoreApplication::applicationFilePath(), {},
                                    {"KST_LOADING_CHILD_MOVIE=" + path, "XDG_CONFIG_HOME=" + work.filePath("config")});
        QVERIFY(!command.program.isEmpty());
        const auto child = KSTProcess::create(command.program, command.arguments);
        child->setStandardOutput(KSTProcess::Output::Collect);
        child->setStandardError(KSTProcess::Output::Collect);
        child->setTimeout(std::chrono::seconds(60));
        child->launch();
        const KSTProcessResult result = child->waitUntilFinished();
        QVERIFY2(result.ending == KSTProcessResult::Ending::Exited && result.status == 0,
                 result.standardError.constData());
        // Only the readable sidecar is listed; the unreadable one is skipped and the load still
        // succeeds.
        QCOMPARE(result.standardOutput.trimmed(), QByteArray("Movie.en.srt=en"));
    }

    // A reload keeps a manual choice that still names a track, falls back when the index is past
    // the tracks, and makes subtitle selection automatic again when the track count changes.
    void reloadKeepsOrResetsChoices()
    {
        QTemporaryDir work;
        const QString path = work.filePath("Movie.mkv");
        QVERIFY(KSTGeneratedClips::makeTaggedMKV(path, QStringLiteral("160x90"), 1)); // German audio, French subtitles
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        QCOMPARE(movie->selectedAudioTrackIndex(), quint64(0));    // marked default; no English track
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0)); // any language, lone French track

        movie->setSelectedSubtitleTrackIndex(KSTMovieSubtitleTrackIndexOff);
        // The clip has one audio track, so index 1 names nothing, and after the reload the
        // selection falls back to 0.
        movie->setSelectedAudioTrackIndex(1); // no such track after the reload
        QVERIFY(KSTMovieLoader(*movie).loadWithError(settings(), &error));
        QCOMPARE(movie->selectedSubtitleTrackIndex(), KSTMovieSubtitleTrackIndexOff);
        QCOMPARE(movie->selectedAudioTrackIndex(), quint64(0));

        // A new subtitle file beside the movie changes the count: the choice becomes automatic and the rule applies.
        settings().setValue(KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale, QStringLiteral("en"));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Movie.en.srt"), srt()));
        QVERIFY(KSTMovieLoader(*movie).loadWithError(settings(), &error));
        QCOMPARE(movie->subtitleTracks().size(), 2);
        // The embedded French track keeps index 0 and the English sidecar follows it at 1; the
        // English rule picks the sidecar.
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(1));

        // The count stays at 2 now, so the manual choice of 0 survives the reload.
        movie->setSelectedSubtitleTrackIndex(0);
        QVERIFY(KSTMovieLoader(*movie).loadWithError(settings(), &error));
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0));
    }

    // A subtitle file from any folder can be added by hand and is selected; a second add replaces
    // the first, and a failed add leaves the tracks as they were.
    void userAddedSubtitleFiles()
    {
        QTemporaryDir work;
        const QString path = copyClip(work.path(), "Film.mkv");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(work.filePath("Film.mkv")));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        QVERIFY(movie->subtitleTracks().isEmpty());

        QVERIFY(QDir(work.path()).mkdir("Other"));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Other/Film.de.srt"), srt()));
        // The file lies in another folder, so it is no sidecar; its language comes from the name
        // part before .srt.
        QVERIFY(KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTrackWithURL(
            QUrl::fromLocalFile(work.filePath("Other/Film.de.srt")), &error));
        QCOMPARE(subtitleFileNames(*movie), QStringLiteral("Film.de.srt=de"));
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0));
        QCOMPARE(movie->userAddedSubtitleTracks().size(), 1);

        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Other/Second.fr.srt"), srt()));
        // The call succeeds without an error argument, and the earlier user-added track is
        // replaced, not kept beside the new one.
        QVERIFY(KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTrackWithURL(
            QUrl::fromLocalFile(work.filePath("Other/Second.fr.srt"))));
        QCOMPARE(subtitleFileNames(*movie), QStringLiteral("Second.fr.srt=fr"));
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0));

        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Other/broken.srt"), QByteArray(3000, '\xff')));
        // Adding the movie file itself fails with code 2, and a file of 3000 0xFF bytes that can't
        // be read as subtitles fails with code 1.
        const QList<std::pair<QString, int>> failures{{path, 2}, {work.filePath("Other/broken.srt"), 1}};
        for (const auto &[file, code] : failures) {
            QVERIFY(!KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTrackWithURL(QUrl::fromLocalFile(file),
                                                                                           &error));
            QCOMPARE(error.domain(), QString(KSTMovieSubtitleLoadingErrorDomain));
            QCOMPARE(error.code(), code);
            QCOMPARE(subtitleFileNames(*movie), QStringLiteral("Second.fr.srt=fr"));
        }
    }

    // The batch of subtitle files: read off the main thread, answered there once, each file's tracks or error at
    // its URL's position; nothing is attached until the caller does it.
    void subtitleFilesReadAsABatch()
    {
        QTemporaryDir work;
        const QString movieFile = copyClip(work.path(), "Film.mkv");
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Film.de.srt"), srt()));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("broken.srt"), QByteArray(3000, '\xff')));
        // Order is broken file, sidecar-named file, movie file, so each result is checked at its
        // URL's position.
        const QList<QUrl> urls{QUrl::fromLocalFile(work.filePath("broken.srt")),
                               QUrl::fromLocalFile(work.filePath("Film.de.srt")), QUrl::fromLocalFile(movieFile)};
        int calls = 0;
        bool onMainThread = false;
        QList<KSTSubtitleTrackList> tracks;
        QList<KSTError> errors;
        KSTMovieLoader::loadSubtitleFiles(urls, [&](const QList<KSTSubtitleTrackList> &t, const QList<KSTError> &e) {
            ++calls;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            tracks = t;
            errors = e;
        });
        // The handler is queued and is never called before loadSubtitleFiles returns.
        QCOMPARE(calls, 0); // never inside the call
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 60000);
        QVERIFY(onMainThread);
        QCOMPARE(tracks.size(), 3);
        QCOMPARE(errors.size(), 3);
        QVERIFY(tracks[0].isEmpty());
        QCOMPARE(errors[0].domain(), QString(KSTMovieSubtitleLoadingErrorDomain));
        QCOMPARE(errors[0].code(), 1);
        QCOMPARE(tracks[1].size(), 1);
        QCOMPARE(tracks[1].first()->languageCode(), QStringLiteral("de"));
        // Success at a position is marked by an error with an empty domain, so both lists stay as
        // long as urls.
        QVERIFY(errors[1].domain().isEmpty());
        QVERIFY(tracks[2].isEmpty());
        QCOMPARE(errors[2].code(), 2);

        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(movieFile));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        // Loading finds Film.de.srt as a sidecar, so found is 1 here.
        const qsizetype found = movie->subtitleTracks().size(); // the sidecar Film.de.srt
        // User-added tracks go after the tracks found by loading, and the first of them is
        // selected: with found at 1, the selected index becomes 1.
        KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTracks(tracks[1]);
        QCOMPARE(movie->userAddedSubtitleTracks(), tracks[1]);
        QCOMPARE(movie->subtitleTracks().size(), found + 1);
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(found));

        calls = 0;
        // An empty list is still answered once, later, with two empty lists.
        KSTMovieLoader::loadSubtitleFiles({}, [&](const QList<KSTSubtitleTrackList> &t, const QList<KSTError> &e) {
            ++calls;
            QVERIFY(t.isEmpty() && e.isEmpty());
        });
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
    }

    // A user-added track restored from an archive is still known as user-added, so the next add
    // replaces it instead of adding beside it.
    void restoredUserAddedFileIsReplaced()
    {
        QTemporaryDir work;
        copyClip(work.path(), "Film.mkv");
        QVERIFY(QDir(work.path()).mkdir("Other"));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Other/a.de.srt"), srt()));
        QVERIFY(KSTGeneratedClips::writeFile(work.filePath("Other/b.fr.srt"), srt()));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(work.filePath("Film.mkv")));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        QVERIFY(KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTrackWithURL(
            QUrl::fromLocalFile(work.filePath("Other/a.de.srt")), &error));

        const KSTMoviePtr restored = KSTMovie::fromArchivedData(movie->archivedData(), &error);
        QVERIFY2(restored, qPrintable(error.debugDescription()));
        KSTMovieLoader(*restored).restoreAfterDecoding();
        QCOMPARE(restored->userAddedSubtitleTracks().size(), 1);
        // Both lists must hold the same object, not equal copies, so the raw pointers are
        // compared.
        QCOMPARE(restored->userAddedSubtitleTracks()[0].get(), restored->subtitleTracks().value(0).get());
        QVERIFY(KSTMovieLoader(*restored).setAndSelectFirstUserAddedSubtitleTrackWithURL(
            QUrl::fromLocalFile(work.filePath("Other/b.fr.srt")), &error));
        QCOMPARE(subtitleFileNames(*restored), QStringLiteral("b.fr.srt=fr"));
        QCOMPARE(restored->selectedSubtitleTrackIndex(), quint64(0));
    }

    // Restoring from an archive reuses the archived facts without running the prober. If the file
    // has gone, the movie is marked for reload and an info line is logged.
    void restoredMovieIsNotProbedAgain()
    {
        QTemporaryDir work;
        const QString path = copyClip(work.path(), "Movie.mkv");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        movie->setSelectedAudioTrackIndex(KSTMovieTrackIndexAutomatic);
        movie->setSelectedSubtitleTrackIndex(KSTMovieSubtitleTrackIndexOff);
        const QByteArray archive = movie->archivedData();

        const QString marker = work.filePath("probed");
        // This fake prober only leaves a marker file, so a probe during restoring would leave the
        // marker behind.
        const auto tools = fakeTool("ffprobe", "touch '" + QFile::encodeName(marker) + "'");
        const KSTMoviePtr restored = KSTMovie::fromArchivedData(archive, &error);
        QVERIFY(restored);
        KSTMovieLoader(*restored).restoreAfterDecoding();
        QVERIFY(!restored->needsReload());
        QCOMPARE(restored->audioTracks().size(), 1);
        QCOMPARE(restored->duration(), movie->duration());
        QCOMPARE(restored->selectedSubtitleTrackIndex(), KSTMovieSubtitleTrackIndexOff);
        QVERIFY(restored->snapshotOperation()); // the archive held no image
        QVERIFY(!QFile::exists(marker));

        // LogCapture collects the log lines written from here on.
        LogCapture log;
        QVERIFY(QFile::remove(path));
        const KSTMoviePtr orphan = KSTMovie::fromArchivedData(archive, &error);
        KSTMovieLoader(*orphan).restoreAfterDecoding();
        QVERIFY(orphan->needsReload());
        const QStringList lines = log.texts(KSTLogFlagInfo);
        // The expected line starts with the movie's address as %p prints it, then the file name;
        // the system's text after "error = " is not compared.
        const QString expected = QStringLiteral("%1 | Could not resolve bookmark (filename = Movie.mkv, error = ")
                                     .arg(QString::asprintf("%p", static_cast<const void *>(orphan.get())));
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(expected); }),
            qPrintable(lines.join('\n')));
    }

    // Movie files of the shapes downloads leave, from a server that sends only whole files, one that sends parts and
    // the disk. From the first, a file cut short or read only by jumping back to its start cannot be served: it is
    // refused at load, as the window shows it, instead of failing segment after segment mid-movie.
    void servedWhole_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("served"); // "whole files", "parts" or "disk"
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");       // 0: it loads
        QTest::addColumn<QString>("reason"); // in the error's description
        QTest::addColumn<bool>("whole");     // a loaded movie lasts its 10 s, or ends before, where its file stops
        // Omitted arguments mean no domain, code 0 and whole true, so a row with three arguments
        // expects a full 10 s load.
        const auto row = [](const char *name, const char *clip, const char *served, QLatin1StringView domain = {},
                            int code = 0, const QString &reason = {}, bool whole = true) {
            QTest::newRow(name) << clip << served << QString(domain) << code << reason << whole;
        };
        const QLatin1StringView properties = KSTMediaPropertiesLoadingErrorDomain;
        const QString incomplete = "the file is incomplete";
        const QString notFromStart = "can’t be read from its start (its index comes after its media)";
        const QString unreadable = "Invalid data found when processing input";
        // From a server that sends only whole files, every cut file is refused as incomplete when
        // it loads.
        row("mkv cut short, whole files", "cut.mkv", "whole files", properties, KSTMediaPropertiesIncompleteError,
            incomplete, false);
        row("mp4 index last cut short, whole files", "cut-index-last.mp4", "whole files", properties,
            KSTMediaPropertiesIncompleteError, incomplete, false);
        row("mp4 index first cut short, whole files", "cut-index-first.mp4", "whole files", properties,
            KSTMediaPropertiesIncompleteError, incomplete, false);
        // An index after the media means reading ahead and then jumping back, which a whole-file
        // server can't serve.
        row("mp4 index last, whole files", "index-last.mp4", "whole files", properties,
            KSTMediaPropertiesNotReadableFromStartError, notFromStart);
        row("mov index last without a file type box, whole files", "untyped-index-last.mov", "whole files", properties,
            KSTMediaPropertiesNotReadableFromStartError, notFromStart);
        row("mkv, whole files", "whole.mkv", "whole files");
        row("mp4 index first, whole files", "index-first.mp4", "whole files");
        // The MPEG-TS file comes back from a whole-file server with no duration, so it fails with
        // movie-loading code 3.
        row("ts, whole files", "whole.ts", "whole files", KSTMovieLoadingErrorDomain, 3,
            "duration could not be determined");
        // A server that sends parts lets the cut Matroska file load; it just ends early.
        row("mkv cut short, parts", "cut.mkv", "parts", {}, 0, {}, false);
        // The cut index-last MP4 has lost its index, so it is unreadable whether served in parts
        // or read from disk.
        row("mp4 index last cut short, parts", "cut-index-last.mp4", "parts", properties,
            KSTMediaPropertiesNoMovieDataError, unreadable, false);
        row("mp4 index last, parts", "index-last.mp4", "parts");
        row("mkv cut short, disk", "cut.mkv", "disk", {}, 0, {}, false);
        row("mp4 index first cut short, disk", "cut-index-first.mp4", "disk", {}, 0, {}, false);
        row("mp4 index last cut short, disk", "cut-index-last.mp4", "disk", properties,
            KSTMediaPropertiesNoMovieDataError, "does not contain valid movie data", false);
    }

    // Builds the clips on first use, serves the row's clip in the row's way, then checks either
    // the refusal or how far the loaded movie reaches.
    void servedWhole()
    {
        QFETCH(QString, clip);
        QFETCH(QString, served);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(bool, whole);
        QVERIFY(m_servedWhole.isValid());
        if (!QFile::exists(m_servedWhole.filePath("whole.mkv")))
            QVERIFY(makeServedWholeClips());
        const QString path = m_servedWhole.filePath(clip);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The server gets the clip's bytes, whether to serve parts, and the path. Disk rows give
        // it no bytes and never use its URL.
        LoopbackFileServer server(served == "disk" ? QByteArray() : file.readAll(), served == "parts",
                                  "/" + clip.toUtf8());
        const QUrl url = served == "disk" ? QUrl::fromLocalFile(path) : QUrl(server.url("/" + clip));

        const BatchResult result = loadBatch({url});
        // A non-zero code means the movie must be refused, with an error carrying the URL as it
        // was given.
        if (code) {
            QVERIFY(result.movies.isEmpty());
            QCOMPARE(result.errors.size(), 1);
            const KSTError &error = result.errors.first();
            QVERIFY2(error.domain() == domain && error.code() == code, qPrintable(error.debugDescription()));
            QVERIFY2(error.localizedDescription().contains(reason), qPrintable(error.localizedDescription()));
            QCOMPARE(error.url(), url);
            return;
        }
        QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.value(0).debugDescription()));
        QCOMPARE(result.movies.size(), 1);
        // The first video track's end time shows how much of the file was read: a whole clip
        // reaches 10 s within 0.2, and a cut one ends between 3 and 9 s.
        const double end = result.movies.first()->videoTracks().value(0)->endTime();
        if (whole)
            QVERIFY2(qAbs(end - 10) < 0.2, qPrintable(QString::number(end)));
        else
            QVERIFY2(end > 3 && end < 9, qPrintable(QString::number(end)));
    }

    void eyeTVPackage_data()
    {
        QTest::addColumn<QStringList>("sizes");
        QTest::newRow("larger second") << QStringList{"1280x720", "1920x1080"};
        QTest::newRow("larger first") << QStringList{"1920x1080", "1280x720"};
    }

    // An EyeTV package is a folder of parts and is loaded as one movie from its largest video
    // part, whatever order the parts are in.
    void eyeTVPackage()
    {
        QFETCH(QStringList, sizes);
        QTemporaryDir work;
        const QString package = work.filePath("Rec.eyetv");
        QVERIFY(QDir(work.path()).mkdir("Rec.eyetv"));
        // Parts are named part0.mp4, part1.mp4 and so on, with sizes in the row's order.
        for (int index = 0; index < sizes.size(); ++index)
            QVERIFY(makeClip(QDir(package).filePath(QStringLiteral("part%1.mp4").arg(index)), sizes.at(index)));
        QVERIFY(KSTGeneratedClips::writeFile(QDir(package).filePath("Rec.eyetvr"), "<plist/>"));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(package));
        KSTError error;
        QVERIFY2(KSTMovieLoader(*movie).loadWithError(settings(), &error), qPrintable(error.debugDescription()));
        // The 1920×1080 part is chosen in both rows, and indexOf gives its part number for the
        // file name check.
        QCOMPARE(movie->videoTracks().first()->dimensions(), QSizeF(1920, 1080));
        QCOMPARE(movie->videoTracks().first()->container()->filename(),
                 QStringLiteral("part%1.mp4").arg(sizes.indexOf("1920x1080")));
        double smallest = movie->videoTracks().first()->duration();
        smallest = std::min(smallest, movie->audioTracks().first()->duration());
        // A NaN would make the duration comparison false for a reason other than length, so it is
        // ruled out first.
        QVERIFY(!std::isnan(smallest));
        QVERIFY(movie->duration() <= smallest);
        const QString log = movie->parseLog();
        // Each probed part's output is added after two newlines, so two parts give exactly two
        // documents.
        QVERIFY(log.startsWith("\n\n<?xml"));
        QCOMPARE(log.count(QStringLiteral("\n\n<?xml")), 2);

        // Opened as it is, or found in a folder, the package is one movie too, never its parts.
        for (const QString &opened : {package, work.path()}) {
            const QList<QUrl> packageOnly{QUrl::fromLocalFile(package)};
            // expandedMovieURLs turns either the package or its parent folder into the package
            // alone.
            QCOMPARE(KSTMovieLoader::expandedMovieURLs({QUrl::fromLocalFile(opened)}), packageOnly);
            const BatchResult batch = loadBatch({QUrl::fromLocalFile(opened)});
            QVERIFY(batch.errors.isEmpty());
            QCOMPARE(batch.movies.size(), 1);
            QCOMPARE(batch.movies.first()->urlReference()->url(), QUrl::fromLocalFile(package));
            QCOMPARE(batch.movies.first()->videoTracks().first()->dimensions(), QSizeF(1920, 1080));
        }

        // A package without a movie file is no movie.
        QTemporaryDir emptyWork;
        QVERIFY(QDir(emptyWork.path()).mkdir("Empty.eyetv"));
        QVERIFY(KSTGeneratedClips::writeFile(emptyWork.filePath("Empty.eyetv/Rec.eyetvr"), "<plist/>"));
        const KSTMoviePtr empty = KSTMovie::create(QUrl::fromLocalFile(emptyWork.filePath("Empty.eyetv")));
        // A package holding only its .eyetvr file fails with media-properties code 1 and stays
        // marked for reload.
        QVERIFY(!KSTMovieLoader(*empty).loadWithError(settings(), &error));
        QVERIFY(error.is(KSTMediaPropertiesLoadingErrorDomain, 1));
        QCOMPARE(error.localizedDescription(), QStringLiteral("The file does not contain valid movie data."));
        QCOMPARE(error.url(), QUrl::fromLocalFile(emptyWork.filePath("Empty.eyetv")));
        QVERIFY(empty->needsReload());
    }
};

// The child of unreadableSidecarIsSkipped: loads one movie and prints its subtitle files.
static int loadMovieAsChild(const QString &path)
{
    // QGuiApplication keeps a reference to its argument count, so the count is a heap int that
    // outlives this scope; with zero arguments, argv is null.
    QGuiApplication application(*new int(0), nullptr);
    // The child's settings folder starts empty, so automatic subtitle selection is registered as a
    // default here.
    settings().registerDefaults({{KSTMediaSettingsKeys::EnableAutoselectSubtitles, true}});
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
    KSTError error;
    if (!KSTMovieLoader(*movie).loadWithError(settings(), &error)) {
        // The error goes to standard error with status 1, which the parent shows when its check
        // fails.
        fprintf(stderr, "%s\n", qPrintable(error.debugDescription()));
        return 1;
    }
    // The single output line is what the parent compares.
    printf("%s\n", qPrintable(subtitleFileNames(*movie)));
    return 0;
}

int main(int argc, char **argv)
{
    // Child mode is checked before anything else, so a child never runs the tests.
    if (qEnvironmentVariableIsSet("KST_LOADING_CHILD_MOVIE"))
        return loadMovieAsChild(qEnvironmentVariable("KST_LOADING_CHILD_MOVIE"));
    QGuiApplication application(argc, argv);
    MovieLoadingTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_movie_loading.moc"
