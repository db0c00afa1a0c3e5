/*
 * Tests how movies keep per-user playback data in property-list files, one per movie, named after
 * its contents hash inside the folder set on the shared KSTMovieUserInfoLibrary. init points the
 * library at one temporary base folder before each test, and cleanup flushes queued writes so none
 * lands while the next test runs. Tests that check the disk call flushWrites themselves before
 * reading. Movies come from movieWithHash, which stamps a hash and a duration on an empty file.
 * Other tests cover watched thresholds, change signals, non-finite values, failed writes, the
 * standard folder under XDG_DATA_HOME, and a root-only case that re-runs this binary as another
 * user.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/AnotherUser.h"
#include "../support/LogCapture.h"
#include "media/KSTMovie.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "util/KSTPropertyList.h"

namespace {

// Carries the shared folder's path from unreadableFileReadsAsNoProgress to its child process. When
// it is unset, childReadsUnreadableFile skips, so the child-only test does nothing in an ordinary
// run.
const char *const childFolderVariable = "KST_TEST_UNREADABLE_USER_INFO_FOLDER";

// The file is created only when missing, so every movie made with the same folder shares one
// Film.mkv. Where user info is stored depends only on the hash (see fileNames), so two movies with
// one hash read the same stored data. The default duration of 100 makes progress equal to a
// percentage, e.g. 50 is relative progress 0.5.
KSTMoviePtr movieWithHash(const QTemporaryDir &folder, quint64 hash, double duration = 100)
{
    QFile file(folder.filePath("Film.mkv"));
    if (!file.exists()) {
        file.open(QIODevice::WriteOnly);
        file.close();
    }
    KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(file.fileName()));
    movie->setContentsHash(hash);
    movie->setDuration(duration);
    return movie;
}

// On failure QVERIFY and QCOMPARE return only from this helper, so the calling test keeps running,
// but the failure is still recorded.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Yields an empty map when the file cannot be opened, does not parse (value_or gives an invalid
// QVariant), or holds something other than a dictionary, since toMap then returns an empty map.
QVariantMap readPlist(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return KSTPropertyList::fromXml(file.readAll()).value_or(QVariant()).toMap();
}

// Builds a binary-format property list with libplist so the reader's handling of non-XML files can
// be tested. The bytes are copied into the QByteArray before plist_to_bin_free releases libplist's
// buffer.
QByteArray binaryPlistWithProgress(double progress)
{
    plist_t dictionary = plist_new_dict();
    plist_dict_set_item(dictionary, "Progress", plist_new_real(progress));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    const QByteArray result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dictionary);
    return result;
}

} // namespace

class TestMovieUserInfo : public QObject
{
    Q_OBJECT
private:
    // One folder for the whole run. Files from earlier tests stay in it, which is why each test
    // uses a hash of its own.
    QTemporaryDir m_base;

private Q_SLOTS:
    // Later tests rely on this reset, because failedWriteIsLogged, preparedFolder and
    // withoutFolderUserDataStaysInMemory leave the library pointing elsewhere.
    void init() { KSTMovieUserInfoLibrary::shared().setFolder(QUrl::fromLocalFile(m_base.path())); }
    void cleanup() { KSTMovieUserInfoLibrary::shared().flushWrites(); }

    void fileNames_data()
    {
        QTest::addColumn<quint64>("hash");
        QTest::addColumn<QString>("fileName");
        // Names are the hash in uppercase hex with no prefix or leading zeros: 0x1A2B gives
        // "1A2B.plist" and 0 gives "0.plist".
        QTest::newRow("0x1A2B") << quint64(0x1A2B) << "1A2B.plist";
        QTest::newRow("0") << quint64(0) << "0.plist";
        QTest::newRow("CRC-32") << quint64(0xFFFFFFFF) << "FFFFFFFF.plist";
    }
    void fileNames()
    {
        QFETCH(quint64, hash);
        QFETCH(QString, fileName);
        QTemporaryDir folder;
        const KSTMoviePtr movie = movieWithHash(folder, hash);
        QCOMPARE(movie->userInfoURL(), QUrl::fromLocalFile(m_base.filePath(fileName)));
        movie->setProgress(12.5);
        KSTMovieUserInfoLibrary::shared().flushWrites();
        QVERIFY(QFile::exists(m_base.filePath(fileName)));
        // A second movie with the same hash reads 12.5. This shows the value came back from the
        // file, not from the first object.
        QCOMPARE(movieWithHash(folder, hash)->progress(), 12.5);
    }

    void unknownHashKeepsDataInMemory()
    {
        LogCapture log;
        QTemporaryDir folder;
        // With the unknown hash there is no persistence key and no URL, so progress lives only on
        // this object. The directory listing taken before and after shows that nothing was
        // written, and the empty log shows that nothing was reported.
        const KSTMoviePtr movie = movieWithHash(folder, KSTMovieContentsHashUnknown);
        QVERIFY(movie->keyForUserInfoPersistence().isEmpty());
        QVERIFY(movie->userInfoURL().isEmpty());
        const QStringList before = QDir(m_base.path()).entryList(QDir::Files);
        movie->setProgress(30);
        KSTMovieUserInfoLibrary::shared().flushWrites();
        QCOMPARE(movie->progress(), 30.0);
        QCOMPARE(QDir(m_base.path()).entryList(QDir::Files), before);
        QCOMPARE(log.allTexts(), QStringList());
    }

    void fileIsAnXmlPropertyListKeepingOtherKeys()
    {
        QTemporaryDir folder;
        const QString path = m_base.filePath("BEEF.plist");
        const QDateTime added = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        // Holds one value of each property-list type (real, string, integer, date, data, nested
        // dictionary). After the rewrite, only Progress may differ.
        const QVariantMap extra{{"Progress", 5.0},
                                {"Note", "kept"},
                                {"Count", qint64(7)},
                                {"Added", added},
                                {"Blob", QByteArray("\x01\x02", 2)},
                                {"Nested", QVariantMap{{"a", true}}}};
        writeFile(path, KSTPropertyList::toXml(extra));
        const KSTMoviePtr movie = movieWithHash(folder, 0xBEEF);
        QCOMPARE(movie->progress(), 5.0);
        movie->setProgress(61.25);
        KSTMovieUserInfoLibrary::shared().flushWrites();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        QVERIFY2(xml.startsWith("<?xml"), xml.constData());
        // Checks that the file on disk is XML text, not just a format the reader happens to
        // accept.
        QVERIFY2(xml.contains("<key>Progress</key>") && xml.contains("<real>61.25"), xml.constData());
        QVariantMap expected = extra;
        expected.insert("Progress", 61.25);
        QCOMPARE(readPlist(path), expected);
    }

    void unusableFilesReadAsNoProgress_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("progress");
        // Rows whose file cannot be parsed or is not a dictionary expect one warning. A Progress
        // stored as text reads as 0 without a warning. Binary files and integer values are
        // accepted, so 40 reads back as 40.0.
        QTest::addColumn<int>("warnings"); // the file that is no dictionary is named once in the log
        QTest::newRow("malformed") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>Progress</key><real>4")
                                   << 0.0 << 1;
        QTest::newRow("garbage") << QByteArray::fromHex("000102") + " not a property list" << 0.0 << 1;
        QTest::newRow("not a dictionary") << KSTPropertyList::toXml(QVariantList{1, 2}) << 0.0 << 1;
        QTest::newRow("progress is text") << KSTPropertyList::toXml(QVariantMap{{"Progress", "12"}}) << 0.0 << 0;
        QTest::newRow("binary") << binaryPlistWithProgress(33.5) << 33.5 << 0;
        QTest::newRow("integer progress") << KSTPropertyList::toXml(QVariantMap{{"Progress", qint64(40)}}) << 40.0 << 0;
    }
    void unusableFilesReadAsNoProgress()
    {
        QFETCH(QByteArray, content);
        QFETCH(double, progress);
        QFETCH(int, warnings);
        QTemporaryDir folder;
        writeFile(m_base.filePath("ABC.plist"), content);
        LogCapture log;
        const KSTMoviePtr movie = movieWithHash(folder, 0xABC);
        QCOMPARE(movie->progress(), progress);
        // A second read must not add a warning, since the count below must still match the row.
        movie->progress();
        QCOMPARE(log.texts(KSTLogFlagWarning).filter(m_base.filePath("ABC.plist")).size(), warnings);
        QFile::remove(m_base.filePath("ABC.plist"));
        // A missing file counts as no progress and has no warnings row of its own.
        QCOMPARE(movieWithHash(folder, 0xABC)->progress(), 0.0); // missing
    }

    void unreadableFileReadsAsNoProgress()
    {
        // Root is needed both to make the file belong to someone else and to start the child as
        // another user.
        if (geteuid() != 0)
            QSKIP("the file is made unreadable for another user, which needs root");
        QTemporaryDir shared(QDir::tempPath() + "/kst-userinfo-XXXXXX");
        // Mode 0705 on the folder lets the other user enter it and list it. The file itself is
        // then limited to its owner.
        QVERIFY(QFile::setPermissions(shared.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther));
        writeFile(shared.filePath("ABC.plist"), KSTPropertyList::toXml(QVariantMap{{"Progress", 50.0}}));
        QVERIFY(QFile::setPermissions(shared.filePath("ABC.plist"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        QTemporaryDir reachable;
        const KSTAnotherUser::Command command =
            KSTAnotherUser::command(reachable, QCoreApplication::applicationFilePath(), {"childReadsUnreadableFile"},
                                    {QString(childFolderVariable) + '=' + shared.path()});
        // An empty program means KSTAnotherUser::command could not build a way to run as another
        // user here.
        QVERIFY(!command.program.isEmpty());
        QProcess child;
        child.start(command.program, command.arguments);
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        if (output.contains("setpriv:"))
            QSKIP("cannot switch users here");
        // A child that skipped would also exit 0, so the test demands the child's own PASS line
        // for childReadsUnreadableFile as well.
        QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : TestMovieUserInfo::childReadsUnreadableFile()"),
                 output.constData());
    }

    // Runs only as the child of the test above, as another user.
    void childReadsUnreadableFile()
    {
        const QString folder = qEnvironmentVariable(childFolderVariable);
        if (folder.isEmpty())
            QSKIP("runs as the child of unreadableFileReadsAsNoProgress");
        // Confirms the process really lacks read access, so a pass cannot come from a readable
        // file.
        QVERIFY(!QFileInfo(folder + "/ABC.plist").isReadable());
        KSTMovieUserInfoLibrary::shared().setFolder(QUrl::fromLocalFile(folder));
        QTemporaryDir movieFolder;
        const KSTMoviePtr movie = movieWithHash(movieFolder, 0xABC);
        QCOMPARE(movie->progress(), 0.0);
        // Besides progress reading 0, no other stored data may have been picked up.
        QVERIFY(movie->userInfo().isEmpty());
    }

    void thresholds_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("unwatched");
        // Watched starts at 99% of the duration (98.5 of 100 is not watched). Unwatched holds up
        // to 1% (1 of 100 is unwatched, 11 of 1000 is not).
        QTest::newRow("0.99") << 100.0 << 99.0 << true << false;
        QTest::newRow("1.0") << 100.0 << 100.0 << true << false;
        QTest::newRow("0.985") << 100.0 << 98.5 << false << false;
        QTest::newRow("0.5") << 100.0 << 50.0 << false << false;
        QTest::newRow("0.011") << 1000.0 << 11.0 << false << false;
        QTest::newRow("0.01") << 100.0 << 1.0 << false << true;
        QTest::newRow("0") << 100.0 << 0.0 << false << true;
        // With a NaN duration, and with a zero duration even at progress 0, neither flag is set.
        QTest::newRow("unknown duration") << std::nan("") << 50.0 << false << false;
        QTest::newRow("unknown duration, at 0") << std::nan("") << 0.0 << false << false;
        QTest::newRow("zero duration, at 0") << 0.0 << 0.0 << false << false;
    }
    void thresholds()
    {
        QFETCH(double, duration);
        QFETCH(double, progress);
        QFETCH(bool, watched);
        QFETCH(bool, unwatched);
        QTemporaryDir folder;
        // The unknown hash keeps these rows off the disk.
        const KSTMoviePtr movie = movieWithHash(folder, KSTMovieContentsHashUnknown, duration);
        movie->setProgress(progress);
        QCOMPARE(movie->isWatched(), watched);
        QCOMPARE(movie->isUnwatched(), unwatched);
    }

    void everySetProgressIsAnnounced()
    {
        QTemporaryDir folder;
        const KSTMoviePtr movie = movieWithHash(folder, KSTMovieContentsHashUnknown);
        QSignalSpy progress(movie.get(), &KSTMovie::progressChanged);
        QSignalSpy relative(movie.get(), &KSTMovie::relativeProgressChanged);
        QSignalSpy watched(movie.get(), &KSTMovie::watchedChanged);
        QSignalSpy unwatched(movie.get(), &KSTMovie::unwatchedChanged);
        QSignalSpy userInfo(movie.get(), &KSTMovie::userInfoChanged);
        movie->setProgress(10);
        // Repeating the same value still emits all five signals, so each count is 2 rather than 1.
        movie->setProgress(10);
        for (QSignalSpy *spy : {&progress, &relative, &watched, &unwatched, &userInfo})
            QCOMPARE(spy->count(), 2);
        movie->markWatched();
        // markWatched sets progress to the full duration, 100 here.
        QCOMPARE(movie->progress(), 100.0);
        QVERIFY(movie->isWatched());
        movie->setRelativeProgress(0.25);
        QCOMPARE(movie->progress(), 25.0);
        QCOMPARE(movie->relativeProgress(), 0.25);
        // watchedChanged now counts 4: two from setProgress, then one each from markWatched and
        // setRelativeProgress.
        QCOMPARE(watched.count(), 4);
    }

    void nonFiniteProgressIsNotStored()
    {
        QTemporaryDir folder;
        // With a NaN duration, any value derived from the duration is NaN.
        const KSTMoviePtr movie = movieWithHash(folder, KSTMovieContentsHashUnknown, std::nan(""));
        movie->setProgress(20);
        QSignalSpy progress(movie.get(), &KSTMovie::progressChanged);
        movie->markWatched(); // NaN × 1
        movie->setRelativeProgress(0.5);
        // None of the three calls above stores anything: NaN from markWatched, NaN × 0.5 from
        // setRelativeProgress, and infinity here. Progress keeps 20 and no progressChanged is
        // emitted.
        movie->setProgress(std::numeric_limits<double>::infinity());
        QCOMPARE(movie->progress(), 20.0);
        QCOMPARE(progress.count(), 0);
        movie->markUnwatched(); // the start, whatever the duration
        QCOMPARE(movie->progress(), 0.0);
        QCOMPARE(progress.count(), 1);
    }

    void burstOfChangesLeavesTheLastValue()
    {
        QTemporaryDir folder;
        const KSTMoviePtr movie = movieWithHash(folder, 0xB0057);
        // Progress runs 0.5, 1.0, … up to 500.0 over 1000 calls. After the flush, the file must
        // hold the last value, 500.0.
        for (int i = 1; i <= 1000; ++i)
            movie->setProgress(i * 0.5);
        KSTMovieUserInfoLibrary::shared().flushWrites();
        QCOMPARE(readPlist(m_base.filePath("B0057.plist")).value("Progress").toDouble(), 500.0);
    }

    void releasedMovieIsStillWritten()
    {
        QTemporaryDir folder;
        // The movie is destroyed at the end of this statement, before the flush. The queued write
        // must still reach the file.
        movieWithHash(folder, 0x5EED)->setProgress(77);
        KSTMovieUserInfoLibrary::shared().flushWrites();
        QCOMPARE(readPlist(m_base.filePath("5EED.plist")).value("Progress").toDouble(), 77.0);
    }

    void failedWriteIsLogged()
    {
        LogCapture log;
        QTemporaryDir folder;
        // A folder that does not exist, so the write fails. init restores the base folder for the
        // next test.
        KSTMovieUserInfoLibrary::shared().setFolder(QUrl::fromLocalFile(m_base.filePath("missing/folder")));
        const KSTMoviePtr movie = movieWithHash(folder, 0xFA11);
        movie->setProgress(3);
        KSTMovieUserInfoLibrary::shared().flushWrites();
        const QStringList warnings = log.texts(KSTLogFlagWarning);
        QCOMPARE(warnings.size(), 1);
        // The warning names the full target as a file URL.
        QVERIFY2(warnings[0].contains("Could not write movie user info to file://"
                                      + m_base.filePath("missing/folder/FA11.plist")),
                 qPrintable(warnings[0]));
        QCOMPARE(movie->progress(), 3.0); // kept in memory
    }

    void preparedFolder()
    {
        QTemporaryDir dataHome;
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // XDG_DATA_HOME points at a temporary folder, so the standard folder is created inside it
        // rather than in the user's real data directory.
        QVERIFY(KSTMovieUserInfoLibrary::shared().prepareStandardFolder());
        const QString folder = dataHome.filePath("kestro/Movie User Info");
        QCOMPARE(KSTMovieUserInfoLibrary::shared().folder(), QUrl::fromLocalFile(folder));
        QVERIFY(QFileInfo(folder).isDir());
        struct stat status = {};
        QCOMPARE(stat(qPrintable(folder), &status), 0);
        // Only the owner may read, write or enter the folder.
        QCOMPARE(status.st_mode & 0777, 0700u);
        QVERIFY(KSTMovieUserInfoLibrary::shared().prepareStandardFolder()); // existing folder
        qunsetenv("XDG_DATA_HOME");
    }

    // Kept last: the one warning about keeping user data in memory is given once per process.
    void withoutFolderUserDataStaysInMemory()
    {
        LogCapture log;
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        // XDG_DATA_HOME is a regular file here, so no folder can be created beneath it.
        qputenv("XDG_DATA_HOME", notAFolder.fileName().toUtf8());
        int logObject = 0;
        QVERIFY(!KSTMovieUserInfoLibrary::shared().prepareStandardFolder(&logObject));
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(KSTMovieUserInfoLibrary::shared().folder().isEmpty());
        const QStringList errors = log.texts(KSTLogFlagError);
        QCOMPARE(errors.size(), 1);
        // The error is prefixed with the address of the object passed in, formatted as %p, then "
        // | ".
        QVERIFY2(errors[0].contains(
                     QString::asprintf("%p | Application Support directory could not be created: ", &logObject)),
                 qPrintable(errors[0]));

        QTemporaryDir folder;
        const KSTMoviePtr first = movieWithHash(folder, 0x1);
        const KSTMoviePtr second = movieWithHash(folder, 0x2);
        first->setProgress(8);
        second->setProgress(9);
        KSTMovieUserInfoLibrary::shared().flushWrites();
        QCOMPARE(first->progress(), 8.0);
        QCOMPARE(second->progress(), 9.0);
        // Two movies kept in memory still give only one warning.
        QCOMPARE(log.texts(KSTLogFlagWarning).size(), 1);
    }
};

// Starts without a GUI. The child process runs this same binary, naming childReadsUnreadableFile
// in its arguments.
QTEST_GUILESS_MAIN(TestMovieUserInfo)
#include "tst_movieuserinfo.moc"
