/*
 * Tests KSTMovie: the defaults of a new movie, the archive round trip through archivedData and
 * fromArchivedData, how it handles damaged or partial archives, and how it reacts when a sidecar
 * or the movie file is deleted. It also covers clamping of selected track indexes and the effect
 * of a system sleep signal on movies stored on FUSE. The anonymous-namespace helpers create files,
 * fill in track fields and make JPEG bytes. MovieWithSidecars gives the deletion tests a movie
 * with four subtitle tracks. The movie notices deletions only later, so those tests wait with
 * QTRY_ macros.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "media/KSTMovie.h"
#include "media/KSTSystemSleepMonitor.h"
#include "util/KSTError.h"

namespace {

// A failed check records a test failure but returns only from this helper, so the caller carries
// on.
void writeFile(const QString &path, const QByteArray &content = "data")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

KSTTrackFields fields(const KSTURLReferencePtr &container, quint64 streamIndex, const QString &codec,
                      const QString &language = {})
{
    KSTTrackFields result;
    result.container = container;
    result.streamIndex = streamIndex;
    result.codec = codec;
    result.languageCode = language;
    // Each field depends on the stream index so tracks differ: stream 2 gets bit rate 3000 and
    // duration 62. Only stream 0 is default. Every track starts DRM-protected, which the archive
    // test expects to read back as false.
    result.bitRate = 1000 * (streamIndex + 1);
    result.isDefault = streamIndex == 0;
    result.drmProtected = true;
    result.duration = 60 + double(streamIndex);
    return result;
}

QByteArray jpegBytes()
{
    // A 16x8 image, whose size the archive test checks after decoding.
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A movie with embedded subtitles e0 and e1 plus the sidecar files A.srt and B.srt beside it, one track each.
struct MovieWithSidecars
{
    QTemporaryDir folder;
    KSTMoviePtr movie;
    KSTSubtitleTrackPtr sidecarA;
    KSTSubtitleTrackPtr sidecarB;

    MovieWithSidecars()
    {
        writeFile(folder.filePath("Film.mkv"));
        writeFile(folder.filePath("Film.A.srt"));
        writeFile(folder.filePath("Film.B.srt"));
        movie = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("Film.mkv")));
        const KSTURLReferencePtr a = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("Film.A.srt")));
        const KSTURLReferencePtr b = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("Film.B.srt")));
        sidecarA = KSTSubtitleTrack::create(fields(a, 0, "subrip"), {}, 0);
        sidecarB = KSTSubtitleTrack::create(fields(b, 0, "subrip"), {}, 0);
        // Subtitle indexes are 0 and 1 for the embedded tracks, 2 for A and 3 for B. Only B is
        // user-added, so deleting A leaves the user-added list unchanged.
        movie->setSubtitleTracks({KSTSubtitleTrack::create(fields(movie->urlReference(), 2, "subrip"), {}, 0),
                                  KSTSubtitleTrack::create(fields(movie->urlReference(), 3, "ass"), {}, 1), sidecarA,
                                  sidecarB});
        movie->setUserAddedSubtitleTracks({sidecarB});
    }
    // Deletes the file directly and requires unlink to succeed.
    void remove(const char *name) { QCOMPARE(::unlink(qPrintable(folder.filePath(QString::fromLatin1(name)))), 0); }
};

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // True only if the program ends within 30 seconds, exits normally and returns code 0.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestMovie : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { KSTMovie::registerArchiveClasses(); }

    void newMovie()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("My Film.mkv"));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("My Film.mkv")));
        QVERIFY(movie);
        QVERIFY(std::isnan(movie->duration()));
        // The contents hash and all three selected indexes start at the same value.
        QCOMPARE(movie->contentsHash(), quint64(0x7FFFFFFFFFFFFFFF));
        QCOMPARE(movie->selectedAudioTrackIndex(), quint64(0x7FFFFFFFFFFFFFFF));
        QCOMPARE(movie->selectedVideoTrackIndex(), quint64(0x7FFFFFFFFFFFFFFF));
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0x7FFFFFFFFFFFFFFF));
        QVERIFY(movie->needsReload());
        QCOMPARE(movie->title(), QStringLiteral("My Film.mkv"));
        QVERIFY(movie->description().endsWith(" My Film.mkv"));
        // An empty URL yields no movie.
        QVERIFY(!KSTMovie::create(QUrl()));

        const KSTAudioTrackPtr audio = KSTAudioTrack::create(fields(movie->urlReference(), 1, "aac"), 2);
        const KSTVideoTrackPtr video = KSTVideoTrack::create(fields(movie->urlReference(), 0, "h264"), {});
        const KSTSubtitleTrackPtr subtitle =
            KSTSubtitleTrack::create(fields(movie->urlReference(), 2, "subrip"), {}, 0);
        movie->setSubtitleTracks({subtitle});
        movie->setVideoTracks({video});
        movie->setAudioTracks({audio});
        // allTracks lists audio, then video, then subtitles, whatever order the setters were
        // called in.
        QCOMPARE(movie->allTracks(), (KSTTrackList{audio, video, subtitle}));
    }

    void archiveKeepsEveryField()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("Film.mkv"));
        writeFile(folder.filePath("Film.fr.srt"));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("Film.mkv")));
        const KSTURLReferencePtr &own = movie->urlReference();
        const KSTURLReferencePtr sidecar = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("Film.fr.srt")));
        const KSTSubtitleTrackPtr fromFile =
            KSTSubtitleTrack::create(fields(sidecar, 0, "subrip", "en"), {}, 0)->overrideLanguageCodeBasedOnFilename();
        movie->setContentsHash(0xCAFEF00D);
        movie->setDuration(5400.25);
        movie->setContainerFormat("matroska,webm");
        movie->setAudioTracks({KSTAudioTrack::create(fields(own, 1, "ac3", "de"), 6),
                               KSTAudioTrack::create(fields(own, 2, "aac", "en"), 2)});
        movie->setVideoTracks({KSTVideoTrack::create(fields(own, 0, "h264"),
                                                     {"avc1", QSizeF(1280, 720), 90, "yuv420p", "bt709", "1:1"})});
        movie->setSubtitleTracks(
            {KSTSubtitleTrack::create(fields(own, 3, "hdmv_pgs_subtitle", "de"), QSizeF(1920, 1080), 0),
             KSTSubtitleTrack::create(fields(own, 4, "subrip", "en"), {}, 1), fromFile});
        movie->setUserAddedSubtitleTracks({fromFile});
        movie->setChapters({KSTChapter::create(0, 300, "Opening"), KSTChapter::create(300, 5400.25, {})});
        movie->setSnapshotImage(KSTSnapshotImage::fromData(jpegBytes()));
        movie->setSelectedAudioTrackIndex(1);
        movie->setSelectedVideoTrackIndex(0);
        movie->setSelectedSubtitleTrackIndex(KSTMovieSubtitleTrackIndexOff);
        movie->setParseLog("<ffprobe/>");
        movie->setNeedsReload(false);
        // Every field is set to a non-default value, and needsReload is cleared, so each
        // comparison below shows the value came from the archive.
        QVERIFY(movie->snapshotImage());

        KSTError error;
        const KSTMoviePtr decoded = KSTMovie::fromArchivedData(movie->archivedData(), &error);
        QVERIFY2(decoded, qPrintable(error.debugDescription()));
        // Decoding always marks the movie for reload and leaves the URL empty, but keeps the
        // title.
        QVERIFY(decoded->needsReload());
        QVERIFY(decoded->urlReference()->url().isEmpty()); // resolving is the loader's job
        QCOMPARE(decoded->title(), QStringLiteral("Film.mkv"));
        QCOMPARE(decoded->contentsHash(), quint64(0xCAFEF00D));
        QCOMPARE(decoded->duration(), 5400.25);
        QCOMPARE(decoded->containerFormat(), QStringLiteral("matroska,webm"));
        QCOMPARE(decoded->selectedAudioTrackIndex(), quint64(1));
        QCOMPARE(decoded->selectedVideoTrackIndex(), quint64(0));
        QCOMPARE(decoded->selectedSubtitleTrackIndex(), quint64(0xD15AB1ED));
        QCOMPARE(decoded->parseLog(), QStringLiteral("<ffprobe/>"));
        QCOMPARE(decoded->snapshotImage()->bitmapImageData(), movie->snapshotImage()->bitmapImageData());
        QCOMPARE(decoded->snapshotImage()->image().size(), QSize(16, 8));

        const KSTTrackList before = movie->allTracks();
        const KSTTrackList after = decoded->allTracks();
        // Two audio, one video and three subtitle tracks. The loop compares by position, which
        // relies on allTracks keeping the same order after decoding.
        QCOMPARE(after.size(), 6);
        for (qsizetype i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i]->archiveClassName(), before[i]->archiveClassName());
            QCOMPARE(after[i]->streamIndex(), before[i]->streamIndex());
            QCOMPARE(after[i]->codec(), before[i]->codec());
            QCOMPARE(after[i]->bitRate(), before[i]->bitRate());
            QCOMPARE(after[i]->languageCode(), before[i]->languageCode());
            QCOMPARE(after[i]->isDefault(), before[i]->isDefault());
            QCOMPARE(after[i]->duration(), before[i]->duration());
            // The DRM flag is not carried over. Every track was protected before archiving.
            QVERIFY(!after[i]->isDRMProtected());
        }
        QCOMPARE(decoded->audioTracks()[0]->channelCount(), quint64(6));
        QCOMPARE(decoded->videoTracks()[0]->dimensions(), QSizeF(1280, 720));
        QCOMPARE(decoded->videoTracks()[0]->rotation(), qint64(90));
        QCOMPARE(decoded->subtitleTracks()[0]->dimensions(), QSizeF(1920, 1080));
        QCOMPARE(decoded->subtitleTracks()[2]->languageCode(), QStringLiteral("fr"));
        QCOMPARE(decoded->chapters().size(), 2);
        QCOMPARE(decoded->chapters()[0]->title(), QStringLiteral("Opening"));
        QCOMPARE(decoded->chapters()[1]->endTime(), 5400.25);

        // References stay shared: embedded tracks hold the movie's own reference, the sidecar's tracks theirs.
        for (const KSTTrackPtr &track : after.mid(0, 5))
            QCOMPARE(track->container().get(), decoded->urlReference().get());
        QCOMPARE(decoded->userAddedSubtitleTracks().size(), 1);
        QCOMPARE(decoded->userAddedSubtitleTracks()[0]->container().get(),
                 decoded->subtitleTracks()[2]->container().get());
        QVERIFY(decoded->subtitleTracks()[2]->container() != decoded->urlReference());
        // And so do tracks: the user-added one is the subtitle track it was.
        QCOMPARE(decoded->userAddedSubtitleTracks()[0].get(), decoded->subtitleTracks()[2].get());
    }

    void missingKeysDecodeAsZero()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("Film.mkv"));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("Film.mkv")));
        KSTArchiver reference;
        movie->urlReference()->encodeWithCoder(reference);
        QCborMap referenceMap = reference.map();
        // The archive names each object's class under $class, so the nested reference gets one,
        // just as the movie map does.
        referenceMap.insert(QStringLiteral("$class"), QStringLiteral("KSTURLReference"));
        QCborMap archive;
        archive.insert(QStringLiteral("$class"), QStringLiteral("KSTMovie"));
        archive.insert(QStringLiteral("URLReference"), referenceMap);
        // A wrong-typed track list and entries that are not tracks are dropped instead of failing
        // the decode.
        archive.insert(QStringLiteral("audioTracks"), QStringLiteral("not an array"));
        archive.insert(QStringLiteral("subtitleTracks"), QCborArray{1, "two", QCborMap{{"$class", "KSTChapter"}}});

        KSTError error;
        const KSTMoviePtr decoded = KSTMovie::fromArchivedData(QCborValue(archive).toCbor(), &error);
        QVERIFY(decoded);
        // Keys absent from the map decode as zero, so the selected audio index is 0 even though
        // there are no audio tracks.
        QCOMPARE(decoded->contentsHash(), quint64(0));
        QCOMPARE(decoded->selectedAudioTrackIndex(), quint64(0));
        QCOMPARE(decoded->selectedSubtitleTrackIndex(), quint64(0));
        QCOMPARE(decoded->duration(), 0.0);
        QVERIFY(decoded->audioTracks().isEmpty());
        QVERIFY(decoded->subtitleTracks().isEmpty());
        QVERIFY(!decoded->snapshotImage());
        // Decoded indexes pointing nowhere are made automatic before anyone uses them.
        decoded->resetOutOfRangeTrackIndexes();
        // With no audio tracks, index 0 is out of range and becomes automatic.
        QCOMPARE(decoded->selectedAudioTrackIndex(), KSTMovieTrackIndexAutomatic);
    }

    void badArchivesGiveAnError_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTemporaryDir folder;
        writeFile(folder.filePath("Film.mkv"));
        const QByteArray good = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("Film.mkv")))->archivedData();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() / 2);
        QTest::newRow("one byte short") << good.chopped(1);
        QTest::newRow("garbage") << QByteArray("\xff\x00\x13garbage bytes\x9f", 17);
        QTest::newRow("not a map") << QCborValue(QCborArray{1, 2, 3}).toCbor();
        // A movie map without URLReference fails, while the other keys are optional, as
        // missingKeysDecodeAsZero shows.
        QTest::newRow("no reference") << QCborValue(QCborMap{{"$class", "KSTMovie"}}).toCbor();
        QTest::newRow("another class") << QCborValue(QCborMap{{"$class", "KSTChapter"}}).toCbor();
    }
    void badArchivesGiveAnError()
    {
        QFETCH(QByteArray, bytes);
        KSTError error;
        // Every row, including well-formed CBOR of the wrong shape, gives the same error domain
        // and code.
        QVERIFY(!KSTMovie::fromArchivedData(bytes, &error));
        QCOMPARE(error.domain(), QString(KSTFileErrorDomain));
        QCOMPARE(error.code(), qint64(259));
    }

    void deletedSidecarShiftsTheSelection_data()
    {
        QTest::addColumn<quint64>("selected");
        QTest::addColumn<quint64>("afterDeletingA");
        const quint64 automatic = KSTMovieTrackIndexAutomatic;
        const quint64 off = KSTMovieSubtitleTrackIndexOff;
        // After A (index 2) is deleted, index 1 stays, 2 becomes automatic, 3 (B) moves down to 2,
        // and the off and automatic selections are unchanged.
        QTest::newRow("embedded stays") << quint64(1) << quint64(1);
        QTest::newRow("A becomes automatic") << quint64(2) << automatic;
        QTest::newRow("B shifts down") << quint64(3) << quint64(2);
        QTest::newRow("off stays off") << off << off;
        QTest::newRow("automatic stays") << automatic << automatic;
    }
    void deletedSidecarShiftsTheSelection()
    {
        QFETCH(quint64, selected);
        QFETCH(quint64, afterDeletingA);
        MovieWithSidecars fixture;
        KSTMovie &movie = *fixture.movie;
        const KSTSubtitleTrackList embedded = movie.subtitleTracks().mid(0, 2);
        movie.setSelectedSubtitleTrackIndex(selected);
        movie.setNeedsReload(false);
        QSignalSpy tracksChanged(&movie, &KSTMovie::subtitleTracksChanged);

        fixture.remove("Film.A.srt");
        // The deletion is detected later, and the track list changes exactly once.
        QTRY_COMPARE(tracksChanged.count(), 1);
        QCOMPARE(movie.subtitleTracks(), embedded + KSTSubtitleTrackList{fixture.sidecarB});
        QCOMPARE(movie.selectedSubtitleTrackIndex(), afterDeletingA);
        QCOMPARE(movie.userAddedSubtitleTracks(), KSTSubtitleTrackList{fixture.sidecarB});
        // Losing a sidecar updates the tracks in place and does not require a reload.
        QVERIFY(!movie.needsReload());
    }

    void deletingTheSelectedSidecarMakesTheChoiceAutomatic()
    {
        MovieWithSidecars fixture;
        KSTMovie &movie = *fixture.movie;
        movie.setSelectedSubtitleTrackIndex(3);
        QSignalSpy selectionChanged(&movie, &KSTMovie::selectedSubtitleTrackIndexChanged);
        fixture.remove("Film.A.srt");
        // With B selected at 3, deleting A moves the selection to 2. Deleting B then makes it
        // automatic, so the selection changes once per deletion.
        QTRY_COMPARE(movie.selectedSubtitleTrackIndex(), quint64(2));
        QCOMPARE(movie.selectedSubtitleTrack(), fixture.sidecarB);
        fixture.remove("Film.B.srt");
        QTRY_COMPARE(movie.selectedSubtitleTrackIndex(), KSTMovieTrackIndexAutomatic);
        QCOMPARE(movie.subtitleTracks().size(), 2);
        QVERIFY(!movie.selectedSubtitleTrack());
        QCOMPARE(selectionChanged.count(), 2);
        // B stays in the user-added list after its file is gone.
        QCOMPARE(movie.userAddedSubtitleTracks(), KSTSubtitleTrackList{fixture.sidecarB});
    }

    void deletingTheMovieFileOnlyNeedsAReload()
    {
        MovieWithSidecars fixture;
        KSTMovie &movie = *fixture.movie;
        movie.setNeedsReload(false);
        movie.setSelectedSubtitleTrackIndex(1);
        QSignalSpy tracksChanged(&movie, &KSTMovie::subtitleTracksChanged);
        fixture.remove("Film.mkv");
        // Deleting the movie file only sets needsReload. The four tracks, the selection and the
        // title stay, and no track signal is sent.
        QTRY_VERIFY(movie.needsReload());
        QCOMPARE(movie.subtitleTracks().size(), 4);
        QCOMPARE(movie.selectedSubtitleTrackIndex(), quint64(1));
        QCOMPARE(tracksChanged.count(), 0);
        QCOMPARE(movie.title(), QStringLiteral("Film.mkv"));
    }

    void outOfRangeIndexesBecomeAutomatic_data()
    {
        QTest::addColumn<quint64>("audio");
        QTest::addColumn<quint64>("subtitle");
        QTest::addColumn<quint64>("expectedAudio");
        QTest::addColumn<quint64>("expectedSubtitle");
        const quint64 automatic = KSTMovieTrackIndexAutomatic;
        const quint64 off = KSTMovieSubtitleTrackIndexOff;
        QTest::newRow("inside") << quint64(1) << quint64(0) << quint64(1) << quint64(0);
        // With two audio tracks and one subtitle track, index 2 for audio and index 1 for
        // subtitles are each one past the end.
        QTest::newRow("one past the end") << quint64(2) << quint64(1) << automatic << automatic;
        QTest::newRow("far outside") << quint64(40) << quint64(7) << automatic << automatic;
        QTest::newRow("automatic and off stay") << automatic << off << automatic << off;
        // A value just below automatic is an ordinary index and is out of range.
        QTest::newRow("index-set automatic") << automatic - 1 << automatic - 1 << automatic << automatic;
    }
    void outOfRangeIndexesBecomeAutomatic()
    {
        QFETCH(quint64, audio);
        QFETCH(quint64, subtitle);
        QFETCH(quint64, expectedAudio);
        QFETCH(quint64, expectedSubtitle);
        QTemporaryDir folder;
        writeFile(folder.filePath("Film.mkv"));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("Film.mkv")));
        const KSTURLReferencePtr &own = movie->urlReference();
        movie->setAudioTracks(
            {KSTAudioTrack::create(fields(own, 1, "aac"), 2), KSTAudioTrack::create(fields(own, 2, "ac3"), 6)});
        movie->setSubtitleTracks({KSTSubtitleTrack::create(fields(own, 3, "subrip"), {}, 0)});
        movie->setSelectedAudioTrackIndex(audio);
        movie->setSelectedSubtitleTrackIndex(subtitle);
        // Index 0 with no video tracks must also become automatic.
        movie->setSelectedVideoTrackIndex(0); // no video tracks at all
        movie->resetOutOfRangeTrackIndexes();
        QCOMPARE(movie->selectedAudioTrackIndex(), expectedAudio);
        QCOMPARE(movie->selectedSubtitleTrackIndex(), expectedSubtitle);
        QCOMPARE(movie->selectedVideoTrackIndex(), KSTMovieTrackIndexAutomatic);
        // A selected track object exists only for indexes 0 and 1.
        QCOMPARE(bool(movie->selectedAudioTrack()), expectedAudio < 2);
        QVERIFY(!movie->selectedVideoTrack());
    }

    void sleepLeavesLocalAndRemoteMoviesAlone()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("Film.mkv"));
        const KSTMoviePtr local = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("Film.mkv")));
        const KSTMoviePtr remote = KSTMovie::create(QUrl("http://127.0.0.1:9/film.mp4"));
        local->setNeedsReload(false);
        remote->setNeedsReload(false);
        // The signal is sent directly on the shared monitor. The handling happens at once, since
        // the checks follow without waiting.
        Q_EMIT KSTSystemSleepMonitor::shared().willSleep();
        QVERIFY(!local->needsReload());
        // Neither a file on an ordinary local disk nor a remote URL needs a reload after sleep.
        QVERIFY(!remote->needsReload());
    }

    // A movie or subtitle file on a user-space file system (bindfs over FUSE) may be gone after sleep.
    void sleepMarksMoviesOnNetworkVolumes_data()
    {
        QTest::addColumn<bool>("movieOnFuse");
        QTest::newRow("movie file") << true;
        QTest::newRow("subtitle file only") << false;
    }
    void sleepMarksMoviesOnNetworkVolumes()
    {
        QFETCH(bool, movieOnFuse);
        if (geteuid() != 0 || !QFile::exists("/dev/fuse") || QStandardPaths::findExecutable("bindfs").isEmpty())
            QSKIP("needs root, /dev/fuse and bindfs");
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("source") && QDir(root.path()).mkpath("fuse"));
        writeFile(root.filePath("source/Film.mkv"));
        writeFile(root.filePath("source/Film.srt"));
        writeFile(root.filePath("Film.mkv"));
        // Mounts the source folder onto the fuse folder, so the same files are also reachable
        // through FUSE.
        if (!run("bindfs", {root.filePath("source"), root.filePath("fuse")}))
            QSKIP("FUSE cannot be mounted here");
        // The scope guard unmounts even when a check below fails.
        auto unmount = qScopeGuard([&] { run("fusermount", {"-u", root.filePath("fuse")}); });
        // In the false row the movie lies on the ordinary disk and only its subtitle file is on
        // FUSE. That is still enough to mark the movie.
        const QString moviePath = movieOnFuse ? root.filePath("fuse/Film.mkv") : root.filePath("Film.mkv");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(moviePath));
        const KSTURLReferencePtr subtitles =
            KSTURLReference::create(QUrl::fromLocalFile(root.filePath("fuse/Film.srt")));
        movie->setSubtitleTracks({KSTSubtitleTrack::create(fields(subtitles, 0, "subrip"), {}, 0)});
        movie->setNeedsReload(false);
        QSignalSpy needsReloadChanged(movie.get(), &KSTMovie::needsReloadChanged);
        Q_EMIT KSTSystemSleepMonitor::shared().willSleep();
        QVERIFY(movie->needsReload());
        // needsReload changes exactly once.
        QCOMPARE(needsReloadChanged.count(), 1);
    }
};

QTEST_MAIN(TestMovie)
#include "tst_movie.moc"
