/*
 * Tests KSTURLReference, which follows a movie file on disk across renames, moves and deletions,
 * and KSTFileIdentity, the byte record it archives under "bookmarkData" to find the file again.
 * Live references are changed by raw filesystem calls (rename, unlink), and the tests poll with
 * QTRY_* until the change is seen, then check that signals fired once and on the main thread.
 * Archived references are decoded after their file changed and resolved with
 * resolveURLWithOptions, which is expected to find the renamed file, rewrite the stored record and
 * resume following it. One test mounts a loop-device volume and skips unless run as root.
 */
#include <QCborArray>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <unistd.h>

#include "../support/LogCapture.h"
#include "media/KSTFileIdentity.h"
#include "media/KSTMovie.h"
#include "media/KSTURLReference.h"
#include "media/KSTURLReferenceNotifier.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

namespace {

// QVERIFY and QCOMPARE return only from this helper, so on failure the test is marked failed but
// the caller keeps running.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Archives and decodes in one step, giving a reference that starts from its archived state instead
// of the live one.
KSTURLReferencePtr decodedCopy(const KSTURLReference &reference)
{
    return KSTUnarchiver::unarchivedObject<KSTURLReference>(KSTArchiver::archivedData(reference));
}

// Encodes with a fresh archiver and parses the "bookmarkData" entry; the optional is empty when
// those bytes are not a valid record, which archivedRecordFollowsLaterChanges expects after the
// file is deleted.
std::optional<KSTFileIdentity> archivedIdentity(const KSTURLReference &reference)
{
    KSTArchiver coder;
    reference.encodeWithCoder(coder);
    return KSTFileIdentity::fromBytes(KSTUnarchiver(coder.map()).decodeData(QStringLiteral("bookmarkData")));
}

// Counts emissions and whether each came on the main thread.
struct MainThreadSpy
{
    // Number of emissions recorded.
    int count = 0;
    // Starts true and stays false once any emission arrives on another thread.
    bool allOnMainThread = true;
    void record()
    {
        ++count;
        // The application object's thread is the main thread.
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

// Succeeds only on a normal exit with status 0 within 60 seconds; a program that cannot start
// fails the wait.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestURLReference : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { KSTMovie::registerArchiveClasses(); }

    // A rename under a live reference changes its URL and filename, and the movie's title follows.
    // Each of the two signals fires exactly once per rename, on the main thread; QTRY_COMPARE
    // processes events while polling, which lets the notification arrive.
    void renameInPlaceFollowsTheFile()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
        const KSTURLReferencePtr &reference = movie->urlReference();
        QCOMPARE(movie->title(), QStringLiteral("a.mkv"));
        MainThreadSpy filenameSpy;
        MainThreadSpy titleSpy;
        // The lambdas capture the spies by reference; using this as context ties the connections
        // to the test object.
        connect(reference.get(), &KSTURLReference::filenameChanged, this, [&] { filenameSpy.record(); });
        connect(movie.get(), &KSTMovie::titleChanged, this, [&] { titleSpy.record(); });

        // The POSIX call changes the file outside any KST code, so the reference has to notice it
        // on its own.
        QCOMPARE(::rename(qPrintable(folder.filePath("a.mkv")), qPrintable(folder.filePath("b.mkv"))), 0);
        QTRY_COMPARE(reference->filename(), QStringLiteral("b.mkv"));
        QCOMPARE(movie->title(), QStringLiteral("b.mkv"));
        QCOMPARE(reference->url(), QUrl::fromLocalFile(folder.filePath("b.mkv")));
        QCOMPARE(filenameSpy.count, 1);
        QCOMPARE(titleSpy.count, 1);
        QVERIFY(filenameSpy.allOnMainThread && titleSpy.allOnMainThread);

        // It keeps following: a second rename, and the identity record describes the new name.
        QCOMPARE(::rename(qPrintable(folder.filePath("b.mkv")), qPrintable(folder.filePath("c.mkv"))), 0);
        QTRY_COMPARE(reference->filename(), QStringLiteral("c.mkv"));
        // After the second rename the archived record already holds the current path.
        QCOMPARE(archivedIdentity(*reference)->path, folder.filePath("c.mkv"));
    }

    // The reference is created on a worker thread that has finished before use, yet its thread
    // affinity must be the main thread so its signals are delivered there.
    void referenceMadeOnAWorkerReportsOnTheMainThread()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        KSTURLReferencePtr reference;
        std::unique_ptr<QThread> worker(QThread::create(
            [&] { reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv"))); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCOMPARE(reference->thread(), QCoreApplication::instance()->thread());
        MainThreadSpy spy;
        connect(reference.get(), &KSTURLReference::filenameChanged, this, [&] { spy.record(); });
        QCOMPARE(::rename(qPrintable(folder.filePath("a.mkv")), qPrintable(folder.filePath("z.mkv"))), 0);
        QTRY_COMPARE(spy.count, 1);
        QVERIFY(spy.allOnMainThread);
    }

    // The neighbour reference keeps "watched" under observation. A move into it is followed; a
    // move into an unobserved folder leaves the URL empty but keeps the identity and the last
    // known filename, emits no deletion and leaves the neighbour untouched.
    void moveBetweenFolders()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("watched") && QDir(root.path()).mkpath("elsewhere"));
        writeFile(root.filePath("a.mkv"), "a");
        writeFile(root.filePath("watched/other.mkv"), "other");
        const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(root.filePath("a.mkv")));
        const KSTURLReferencePtr neighbour =
            KSTURLReference::create(QUrl::fromLocalFile(root.filePath("watched/other.mkv")));
        QSignalSpy deleted(reference.get(), &KSTURLReference::deleted);

        // Into a folder the watcher sees (another reference's): followed.
        QCOMPARE(::rename(qPrintable(root.filePath("a.mkv")), qPrintable(root.filePath("watched/b.mkv"))), 0);
        QTRY_COMPARE(reference->url(), QUrl::fromLocalFile(root.filePath("watched/b.mkv")));
        QCOMPARE(reference->filename(), QStringLiteral("b.mkv"));

        // Into one it does not see: unresolved, identity kept, nothing deleted.
        QCOMPARE(::rename(qPrintable(root.filePath("watched/b.mkv")), qPrintable(root.filePath("elsewhere/c.mkv"))), 0);
        QTRY_VERIFY(reference->url().isEmpty());
        QVERIFY(reference->hasFileIdentity());
        QCOMPARE(reference->filename(), QStringLiteral("b.mkv"));
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(neighbour->url(), QUrl::fromLocalFile(root.filePath("watched/other.mkv")));
    }

    // Three ways the name loses its file: a plain unlink, an unlink while a descriptor is open,
    // and another file renamed over it so that the name stays but the inode changes. Each must be
    // reported exactly once.
    void deletionIsReportedOnce_data()
    {
        QTest::addColumn<bool>("heldOpen");
        QTest::addColumn<bool>("replacedByRename");
        QTest::newRow("closed file") << false << false;
        QTest::newRow("file held open") << true << false; // as while the encoder reads it
        QTest::newRow("another file renamed over it") << false << true;
    }
    void deletionIsReportedOnce()
    {
        QFETCH(bool, heldOpen);
        QFETCH(bool, replacedByRename);
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
        QFile openFile(folder.filePath("a.mkv"));
        // With the file held open the unlink removes only the name; the inode lives until close,
        // so one deletion produces two separate kernel events.
        if (heldOpen)
            QVERIFY(openFile.open(QIODevice::ReadOnly));
        MainThreadSpy deleted;
        MainThreadSpy announced;
        // A local context object ends both connections with this row; the lambdas capture stack
        // variables, and the shared notifier outlives the test function.
        QObject context;
        connect(reference.get(), &KSTURLReference::deleted, &context, [&] { deleted.record(); });
        connect(&KSTURLReferenceNotifier::shared(), &KSTURLReferenceNotifier::referenceDeleted, &context,
                [&](KSTURLReference *which) {
                    // The notifier is shared by all references, so only this reference's
                    // announcements are counted.
                    if (which == reference.get())
                        announced.record();
                });

        if (replacedByRename) {
            writeFile(folder.filePath("new.mkv"), "another movie");
            QCOMPARE(::rename(qPrintable(folder.filePath("new.mkv")), qPrintable(folder.filePath("a.mkv"))), 0);
        } else {
            QCOMPARE(::unlink(qPrintable(folder.filePath("a.mkv"))), 0);
        }
        QTRY_COMPARE(deleted.count, 1);
        openFile.close();  // the last link and the last descriptor gone: the kernel reports the inode too
        QTest::qWait(200); // room for a second, wrong report
        QCOMPARE(deleted.count, 1);
        QCOMPARE(announced.count, 1);
        QVERIFY(deleted.allOnMainThread && announced.allOnMainThread);
        // After deletion the URL is empty and the identity dropped, but the last filename remains
        // for messages.
        QVERIFY(reference->url().isEmpty());
        QVERIFY(!reference->hasFileIdentity());
        QCOMPARE(reference->filename(), QStringLiteral("a.mkv"));

        // Resolving then fails in KSTFileErrorDomain with code 4 and a message naming the last
        // known filename.
        KSTError error;
        QVERIFY(!reference->resolveURLWithOptions(KSTURLReference::ResolveWithoutUI, &error));
        QCOMPARE(error.domain(), QString(KSTFileErrorDomain));
        QCOMPARE(error.code(), qint64(4));
        QCOMPARE(error.localizedDescription(), QStringLiteral("The file “a.mkv” is no longer available."));
    }

    void archivedReferenceFindsRenamedFile_data()
    {
        // One row per resolve option, each passed as its unsigned value.
        QTest::addColumn<unsigned>("options");
        QTest::newRow("256") << unsigned(KSTURLReference::ResolveWithoutUI);
        QTest::newRow("768") << unsigned(KSTURLReference::ResolveWithoutMounting);
    }
    void archivedReferenceFindsRenamedFile()
    {
        QFETCH(unsigned, options);
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        QByteArray archive;
        {
            // The reference is destroyed at the end of this block, so only the archive bytes
            // survive the rename.
            const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
            archive = KSTArchiver::archivedData(*reference);
        } // as after a restart: nobody followed the rename
        QCOMPARE(::rename(qPrintable(folder.filePath("a.mkv")), qPrintable(folder.filePath("renamed.mkv"))), 0);

        // A reference decoded after its file moved starts with an empty URL and the archived name;
        // resolving finds the file under its new name.
        const KSTURLReferencePtr decoded = KSTUnarchiver::unarchivedObject<KSTURLReference>(archive);
        QVERIFY(decoded);
        QVERIFY(decoded->url().isEmpty());
        QCOMPARE(decoded->filename(), QStringLiteral("a.mkv"));
        KSTError error;
        QVERIFY(decoded->resolveURLWithOptions(options, &error));
        QCOMPARE(decoded->url(), QUrl::fromLocalFile(folder.filePath("renamed.mkv")));
        QCOMPARE(decoded->filename(), QStringLiteral("renamed.mkv"));
        QCOMPARE(archivedIdentity(*decoded)->path, folder.filePath("renamed.mkv")); // stale record rewritten

        // Resolved, it is live again.
        QCOMPARE(::rename(qPrintable(folder.filePath("renamed.mkv")), qPrintable(folder.filePath("again.mkv"))), 0);
        // Following is asynchronous, so the new name is polled for.
        QTRY_COMPARE(decoded->filename(), QStringLiteral("again.mkv"));
    }

    // Appending changes the file's size, yet the archived copy still resolves and its rewritten
    // record holds the new size: 5 bytes of "movie" plus 16 of " with more bytes" gives 21.
    void editedFileIsStillFound()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
        const KSTURLReferencePtr decoded = decodedCopy(*reference);
        QFile file(folder.filePath("a.mkv"));
        QVERIFY(file.open(QIODevice::Append));
        file.write(" with more bytes");
        file.close();
        KSTError error;
        QVERIFY(decoded->resolveURLWithOptions(KSTURLReference::ResolveWithoutUI, &error));
        QCOMPARE(archivedIdentity(*decoded)->size, qint64(21));
    }

    // The original is unlinked and a different file written under the same name; resolving the
    // archived reference must fail with code 4 rather than take the new file.
    void unrelatedFileUnderTheOldNameIsNotTaken()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "the original movie");
        const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
        const QByteArray archive = KSTArchiver::archivedData(*reference);
        QCOMPARE(::unlink(qPrintable(folder.filePath("a.mkv"))), 0);
        writeFile(folder.filePath("a.mkv"), "another file");

        const KSTURLReferencePtr decoded = KSTUnarchiver::unarchivedObject<KSTURLReference>(archive);
        KSTError error;
        QVERIFY(!decoded->resolveURLWithOptions(KSTURLReference::ResolveWithoutUI, &error));
        QCOMPARE(error.code(), qint64(4));
        QVERIFY(decoded->url().isEmpty());
    }

    // An https reference logs nothing, has no file identity and reports itself remote. Its
    // filename is the percent-decoded last path segment without the query ("a%20b.mp4?token=1" →
    // "a b.mp4"), and a decoded copy has the URL at once, with no resolve step.
    void httpReferenceComesBackLive()
    {
        LogCapture log;
        const QUrl url("https://example.invalid/movies/a%20b.mp4?token=1");
        const KSTURLReferencePtr reference = KSTURLReference::create(url);
        QCOMPARE(log.allTexts(), QStringList());
        QVERIFY(!reference->hasFileIdentity());
        QVERIFY(reference->isRemote());
        QCOMPARE(reference->url(), url);
        QCOMPARE(reference->filename(), QStringLiteral("a b.mp4"));

        const KSTURLReferencePtr decoded = decodedCopy(*reference);
        QVERIFY(decoded);
        QCOMPARE(decoded->url(), url);
        QCOMPARE(decoded->filename(), QStringLiteral("a b.mp4"));
        QVERIFY(!decoded->hasFileIdentity());
    }

    // A map that stores a file URL under "remoteURL" still decodes, but the resulting reference
    // has an empty URL.
    void untrustedRemoteURLIsNotFollowed()
    {
        QCborMap archive;
        archive.insert(QStringLiteral("$class"), QStringLiteral("KSTURLReference"));
        archive.insert(QStringLiteral("_filename"), QStringLiteral("passwd"));
        archive.insert(QStringLiteral("remoteURL"), QStringLiteral("file:///etc/passwd"));
        const auto decoded = KSTUnarchiver::unarchivedObject<KSTURLReference>(QCborValue(archive).toCbor());
        QVERIFY(decoded);
        QVERIFY(decoded->url().isEmpty());
    }

    // The archived record is kept between archivings; a rename and a deletion must still show in the next one.
    void archivedRecordFollowsLaterChanges()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
        // Each archivedIdentity call encodes anew, so the QTRY waits make sure the reference has
        // seen each change before the next record is read.
        QCOMPARE(archivedIdentity(*reference)->path, folder.filePath("a.mkv"));
        QCOMPARE(::rename(qPrintable(folder.filePath("a.mkv")), qPrintable(folder.filePath("b.mkv"))), 0);
        QTRY_COMPARE(reference->filename(), QStringLiteral("b.mkv"));
        QCOMPARE(archivedIdentity(*reference)->path, folder.filePath("b.mkv"));
        QCOMPARE(::unlink(qPrintable(folder.filePath("b.mkv"))), 0);
        QTRY_VERIFY(!reference->hasFileIdentity());
        QVERIFY(!archivedIdentity(*reference));
    }

    // Records as written read back; other maps holding a record read as before, anything else reads as none.
    void identityRecordFromBytes_data()
    {
        // Only path, size and uuid vary between rows; the test function compares device, inode and
        // modification time with the fixed values set below.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("uuid");

        KSTFileIdentity identity;
        identity.path = QStringLiteral("/films/Été (Director's Cut).mkv");
        identity.device = 2049;
        identity.inode = 1234567;
        identity.size = -1; // as read back from any bytes, even if never made
        identity.modificationTimeNs = 1700000000123456789;
        identity.birthTimeNs = 0;
        identity.pathInFilesystem = QStringLiteral("/films/Été (Director's Cut).mkv");
        // Builds the same key set by hand and lets a row alter the map before encoding, so each
        // row differs from the written form in one respect.
        const auto record = [&](const std::function<void(QCborMap &)> &change) {
            QCborMap map{{QStringLiteral("path"), identity.path},
                         {QStringLiteral("dev"), qint64(identity.device)},
                         {QStringLiteral("ino"), qint64(identity.inode)},
                         {QStringLiteral("size"), identity.size},
                         {QStringLiteral("mtime"), identity.modificationTimeNs},
                         {QStringLiteral("btime"), identity.birthTimeNs},
                         {QStringLiteral("uuid"), identity.filesystemUUID},
                         {QStringLiteral("relpath"), identity.pathInFilesystem}};
            change(map);
            return QCborValue(map).toCbor();
        };
        // The written form is that of a map of these keys in this order.
        QCOMPARE(identity.toBytes(), record([](QCborMap &) {}));
        const QString path = identity.path;
        // Valid rows: the written form, trailing bytes, another key order, size as a real (42.0
        // reads as 42), uuid as a number (reads as null), an extra key. Invalid: relative path,
        // missing inode, path as bytes, truncated, bad UTF-8, not a map, empty.
        QTest::newRow("as written") << identity.toBytes() << true << path << qint64(-1) << QString();
        QTest::newRow("trailing bytes") << identity.toBytes() + '\0' << true << path << qint64(-1) << QString();
        QTest::newRow("keys in another order") << record([](QCborMap &map) {
            const QCborValue path = map.take(QStringLiteral("path"));
            map.insert(QStringLiteral("path"), path);
        }) << true << path << qint64(-1) << QString();
        QTest::newRow("size written as a real") << record([](QCborMap &map) { map[QStringLiteral("size")] = 42.0; })
                                                << true << path << qint64(42) << QString();
        QTest::newRow("uuid written as a number") << record([](QCborMap &map) { map[QStringLiteral("uuid")] = 5; })
                                                  << true << path << qint64(-1) << QString();
        QTest::newRow("uuid present") << record(
            [](QCborMap &map) { map[QStringLiteral("uuid")] = QStringLiteral("ab-cd"); })
                                      << true << path << qint64(-1) << QStringLiteral("ab-cd");
        QTest::newRow("extra key") << record([](QCborMap &map) { map[QStringLiteral("more")] = 1; }) << true << path
                                   << qint64(-1) << QString();
        QTest::newRow("relative path") << record(
            [](QCborMap &map) { map[QStringLiteral("path")] = QStringLiteral("a.mkv"); })
                                       << false << QString() << qint64(0) << QString();
        QTest::newRow("no inode") << record([](QCborMap &map) { map.remove(QStringLiteral("ino")); }) << false
                                  << QString() << qint64(0) << QString();
        QTest::newRow("path not text") << record([](QCborMap &map) { map[QStringLiteral("path")] = QByteArray("/a"); })
                                       << false << QString() << qint64(0) << QString();
        const QByteArray written = identity.toBytes();
        QTest::newRow("truncated") << written.left(written.size() - 4) << false << QString() << qint64(0) << QString();
        QByteArray badText = written;
        // Overwrites the byte after the first "/" of "/films" in the encoded path with 0xff, which
        // never occurs in valid UTF-8.
        badText[written.indexOf("/films") + 1] = char(0xff);
        QTest::newRow("bad utf-8 in the path") << badText << false << QString() << qint64(0) << QString();
        QTest::newRow("not a map") << QCborValue(QCborArray{1, 2}).toCbor() << false << QString() << qint64(0)
                                   << QString();
        QTest::newRow("empty") << QByteArray() << false << QString() << qint64(0) << QString();
    }
    void identityRecordFromBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const std::optional<KSTFileIdentity> identity = KSTFileIdentity::fromBytes(bytes);
        QCOMPARE(identity.has_value(), valid);
        if (!identity)
            return;
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(QString, uuid);
        QCOMPARE(identity->path, path);
        QCOMPARE(identity->device, quint64(2049));
        QCOMPARE(identity->inode, quint64(1234567));
        QCOMPARE(identity->size, size);
        QCOMPARE(identity->modificationTimeNs, qint64(1700000000123456789));
        QCOMPARE(identity->filesystemUUID, uuid);
        // QString equality treats null and empty alike, so nullness of the uuid is checked
        // separately.
        QVERIFY(identity->filesystemUUID.isNull() == uuid.isNull());
        QCOMPARE(identity->pathInFilesystem, path);
    }

    // The test expects a throw when resolving a reference that still follows its file, and when
    // resolving a decoded copy with a null error pointer; creating from an empty URL returns null.
    void brokenInvariantsThrow()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath("a.mkv"), "movie");
        const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(folder.filePath("a.mkv")));
        KSTError error;
        QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                                 reference->resolveURLWithOptions(KSTURLReference::ResolveWithoutUI, &error));
        const KSTURLReferencePtr decoded = decodedCopy(*reference);
        QVERIFY_THROWS_EXCEPTION(KSTInternalInconsistencyException,
                                 decoded->resolveURLWithOptions(KSTURLReference::ResolveWithoutUI, nullptr));
        QVERIFY(!KSTURLReference::create(QUrl()));
    }

    // A volume mounted at another place (an external disk on another mount point) is found by its UUID.
    void volumeMountedElsewhere()
    {
        // Creating and mounting a loop device needs root.
        if (geteuid() != 0)
            QSKIP("mounting a loop device needs root");
        QTemporaryDir root;
        const QString image = root.filePath("volume.img");
        const QString first = root.filePath("first");
        const QString second = root.filePath("second");
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        // An 8 MiB image is formatted as ext4; -F lets mkfs work on a regular file instead of a
        // block device.
        QVERIFY(run("truncate", {"-s", "8M", image}));
        QVERIFY(run("mkfs.ext4", {"-q", "-F", image}));
        if (!run("mount", {"-o", "loop", image, first}))
            QSKIP("loop devices cannot be mounted here");
        // Unmounts both points on every exit from here on, including failed checks; results are
        // ignored, so unmounting a point that is not mounted does no harm.
        auto unmount = qScopeGuard([&] {
            run("umount", {first});
            run("umount", {second});
        });
        QVERIFY(QDir().mkpath(first + "/films"));
        writeFile(first + "/films/a.mkv", "movie on a disk");
        QByteArray archive;
        {
            const KSTURLReferencePtr reference = KSTURLReference::create(QUrl::fromLocalFile(first + "/films/a.mkv"));
            // On a real volume the record carries a non-empty filesystem UUID.
            QVERIFY(!archivedIdentity(*reference)->filesystemUUID.isEmpty());
            archive = KSTArchiver::archivedData(*reference);
        }
        // With the volume unmounted, nothing exists at the archived path or anywhere else.
        QVERIFY(run("umount", {first}));

        // Not mounted: an error, whichever options, and nothing gets mounted.
        for (unsigned options :
             {unsigned(KSTURLReference::ResolveWithoutUI), unsigned(KSTURLReference::ResolveWithoutMounting)}) {
            // A fresh decode for each option keeps one attempt from affecting the next.
            const KSTURLReferencePtr decoded = KSTUnarchiver::unarchivedObject<KSTURLReference>(archive);
            KSTError error;
            QVERIFY(!decoded->resolveURLWithOptions(options, &error));
        }

        // The same image is mounted at another point; resolving is expected to find the file at
        // the same path within the filesystem under the new mount point and rewrite the record's
        // path.
        QVERIFY(run("mount", {"-o", "loop", image, second}));
        const KSTURLReferencePtr decoded = KSTUnarchiver::unarchivedObject<KSTURLReference>(archive);
        KSTError error;
        QVERIFY2(decoded->resolveURLWithOptions(KSTURLReference::ResolveWithoutMounting, &error),
                 qPrintable(error.debugDescription()));
        QCOMPARE(decoded->url(), QUrl::fromLocalFile(second + "/films/a.mkv"));
        QCOMPARE(archivedIdentity(*decoded)->path, second + "/films/a.mkv");
    }
};

// A QCoreApplication provides the event loop and main thread that the signal and thread checks
// rely on.
QTEST_GUILESS_MAIN(TestURLReference)
#include "tst_urlreference.moc"
