// The playlist on generated clips: loading opened URLs, moving rows, what plays at the end of a movie,
// navigation, and the history.

#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace PlayerTestSupport;
using Repeat = KSTPlaylist::RepeatMode;

namespace {

// Records what a load completion was handed, so a test can wait on calls and then inspect the
// lists. The completion captures this, so the LoadResult must outlive any load that may still call
// it. Each test keeps it on the stack until the wait has seen the call.
struct LoadResult
{
    // Tests check that this stays 0 during the starting call, reaches 1, and is still 1 after a
    // short wait, so a late second call would be caught.
    int calls = 0;
    bool onMainThread = false;
    QList<KSTMoviePtr> movies;
    QList<KSTError> errors;
    QList<QUrl> unsupported;

    // Each call overwrites every field, so after two calls only the second call's lists remain,
    // while calls shows 2.
    KSTPlaylist::LoadCompletion completion()
    {
        return [this](const QList<KSTMoviePtr> &m, const QList<KSTError> &e, const QList<QUrl> &u) {
            ++calls;
            // Compares the running thread with the application's thread, which is how the tests
            // prove the completion is delivered on the main thread and not on a probing thread.
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            movies = m;
            errors = e;
            unsupported = u;
        };
    }
};

// "title" or "title:subtitle file" per item.
QStringList describe(const KSTPlaylist &playlist)
{
    QStringList items;
    for (const KSTMoviePtr &movie : playlist.items()) {
        const KSTSubtitleTrackList added = movie->userAddedSubtitleTracks();
        // Only the first user-added subtitle track is shown, so opening one movie with three
        // subtitle files reads "one.mkv:sub1.srt".
        items << (added.isEmpty() ? movie->title()
                                  : movie->title() + u':' + added.first()->container()->url().fileName());
    }
    return items;
}

// Bare titles, for tests where attached subtitles do not matter. For the model movies these are
// the names passed in, such as "a".
QStringList titles(const KSTPlaylist &playlist)
{
    QStringList items;
    for (const KSTMoviePtr &movie : playlist.items())
        items << movie->title();
    return items;
}

// Lets data rows write index sets as QList<int>. The range constructor takes the list's elements
// in order.
KSTIndexSet indexSet(const QList<int> &indexes)
{
    return KSTIndexSet(indexes.begin(), indexes.end());
}

} // namespace

// QtTest runs the private slots in declaration order, calls init before each test function, and
// runs every row of a *_data slot through its matching test.
class TestPlaylist : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loading_data();
    void loading();
    void newestReplacingOpeningWins_data();
    void newestReplacingOpeningWins();
    void unreadableSubtitleFileGivesOneError_data();
    void unreadableSubtitleFileGivesOneError();
    void watchedMovieComesBackUnwatched();

    void rowMoves_data();
    void rowMoves();
    void selectionFollowsItsItems();
    void removingTheSelectionSelectsTheNextItem_data();
    void removingTheSelectionSelectsTheNextItem();

    void endOfMovie_data();
    void endOfMovie();
    void goBack_data();
    void goBack();
    void impossibleNavigationIsRefused_data();
    void impossibleNavigationIsRefused();
    void isAtEnd_data();
    void isAtEnd();

    void restoreAppendsAndKeepsEntry();
    void vanishedFileGivesOneError();
    void entryArchiveRoundTrip();

private:
    // Maps a bare name to a local-file URL inside the temporary folder. The file need not exist,
    // as with missing.srt.
    QUrl file(const QString &name) const { return QUrl::fromLocalFile(m_folder.filePath(name)); }
    // Items c0, c1, … loaded, with the given selection.
    void fill(KSTPlaylist &playlist, int count, int selection);
    // Built with KSTMovie::create rather than loadedMovie. The names ("a", "b", …) do not exist as
    // files, and they become the movies' titles, as rowMoves' expected orders show.
    QList<KSTMoviePtr> modelMovies(const QStringList &names) const;

    // Holds the clips, subtitle files, notes.txt, the userinfo folder and the playlist.ini
    // settings file for the whole run.
    QTemporaryDir m_folder;
    // Folder that useProbeOnlyTools fills. Its path is what KESTRO_TOOLS_DIR holds outside
    // newestReplacingOpeningWins.
    QTemporaryDir m_tools;
    // Settings shared by every playlist and player in these tests. It is created once in
    // initTestCase, and init clears the one key a test changes.
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestPlaylist::initTestCase()
{
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    // Settings are isolated into the temporary folder before anything reads them, so the user's
    // own settings never leak into the results.
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    QDir(m_folder.path()).mkpath(QStringLiteral("userinfo"));
    // The user-info library is pointed at a folder inside the temporary folder, so the watched
    // state written by watchedMovieComesBackUnwatched stays inside the test run.
    KSTMovieUserInfoLibrary::shared().setFolder(file(QStringLiteral("userinfo")));
    const QString clip = m_folder.filePath(QStringLiteral("one.mkv"));
    QVERIFY(makeClip(clip, 2));
    // The copies share one clip's content and differ only by name. Titles and subtitle matching by
    // base name are therefore all the tests can tell apart. Only c0–c2 exist, so fill can load at
    // most three items.
    for (const QString &name : {"A.mkv", "B.mkv", "c0.mkv", "c1.mkv", "c2.mkv"})
        QVERIFY(QFile::copy(clip, m_folder.filePath(name)));
    // All subtitle files have the same content; only their names matter. a.en.srt and B.srt match
    // A.mkv and B.mkv by base name, while AB.srt matches neither in the loading rows.
    for (const QString &name : {"sub1.srt", "sub2.srt", "sub3.srt", "a.en.srt", "B.srt", "AB.srt"})
        QVERIFY(KSTGeneratedClips::writeFile(m_folder.filePath(name), KSTGeneratedClips::frenchSRT()));
    // A non-media, non-subtitle file, which loads report in the unsupported list.
    QVERIFY(KSTGeneratedClips::writeFile(m_folder.filePath(QStringLiteral("notes.txt")), "notes"));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("playlist.ini")));
}

void TestPlaylist::init()
{
    // endOfMovie sets this key per row. Removing it before each test gives every other test the
    // default value, whatever ran before.
    m_defaults->remove(KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory);
}

void TestPlaylist::fill(KSTPlaylist &playlist, int count, int selection)
{
    QList<KSTMoviePtr> movies;
    // Items are loaded from the real clips c0.mkv, c1.mkv, …, so count must be at most 3.
    for (int i = 0; i < count; ++i)
        movies << loadedMovie(m_folder.filePath(QStringLiteral("c%1.mkv").arg(i)));
    playlist.insertItems(movies, 0);
    // A negative selection leaves the new list's selection as the playlist sets it. The loading
    // rows give -1 for an empty playlist.
    if (selection >= 0)
        playlist.setSelectionIndexes({selection});
}

QList<KSTMoviePtr> TestPlaylist::modelMovies(const QStringList &names) const
{
    QList<KSTMoviePtr> movies;
    for (const QString &name : names)
        movies << KSTMovie::create(file(name));
    return movies;
}

void TestPlaylist::loading_data()
{
    QTest::addColumn<int>("initialCount");
    QTest::addColumn<int>("initialSelection");
    QTest::addColumn<QStringList>("urls");
    // With -1, the test passes playlist.count(), so a row can append without knowing its initial
    // count.
    QTest::addColumn<int>("index"); // -1: the item count (as opening through the menu)
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selection");
    QTest::addColumn<int>("movies");
    QTest::addColumn<QStringList>("unsupported");

    const QStringList none;
    // clang-format off
    QTest::newRow("one movie, three subtitle files")
        << 0 << -1 << QStringList{"one.mkv", "sub1.srt", "sub2.srt", "sub3.srt"} << 0 << false
        << QStringList{"one.mkv:sub1.srt"} << 0 << 1 << none;
    // Subtitles are matched to movies by base name, case aside. AB.srt matches neither movie and
    // is dropped without an error.
    QTest::newRow("two movies, subtitles by base name")
        << 0 << -1 << QStringList{"A.mkv", "B.mkv", "a.en.srt", "B.srt", "AB.srt"} << 0 << false
        << QStringList{"A.mkv:a.en.srt", "B.mkv:B.srt"} << 0 << 2 << none;
    // Subtitles alone, dropped at index 1, attach to the item at that row (c1). No movie is
    // loaded, and the selection stays on c0.
    QTest::newRow("subtitles alone dropped on row 2")
        << 3 << 0 << QStringList{"sub1.srt"} << 1 << false
        << QStringList{"c0.mkv", "c1.mkv:sub1.srt", "c2.mkv"} << 0 << 0 << none;
    // Index 7 is past the three items, so the subtitle goes to the last item, c2, which is also
    // the selected one.
    QTest::newRow("subtitles alone dropped past the end")
        << 3 << 2 << QStringList{"sub1.srt"} << 7 << false
        << QStringList{"c0.mkv", "c1.mkv", "c2.mkv:sub1.srt"} << 2 << 0 << none;
    // With no item to take them, the subtitles are dropped. The list stays empty and the selection
    // stays -1, with no error.
    QTest::newRow("subtitles alone, empty playlist")
        << 0 << -1 << QStringList{"sub1.srt"} << 0 << false
        << QStringList{} << -1 << 0 << none;
    // Replacing with no movies keeps the existing items. The subtitle lands on c1 and notes.txt is
    // reported as unsupported.
    QTest::newRow("replacing with only subtitle files")
        << 2 << 1 << QStringList{"sub1.srt", "notes.txt"} << -1 << true
        << QStringList{"c0.mkv", "c1.mkv:sub1.srt"} << 1 << 0 << QStringList{"notes.txt"};
    // Nothing read, nothing lost.
    QTest::newRow("replacing with only unsupported files")
        << 2 << 1 << QStringList{"notes.txt"} << -1 << true
        << QStringList{"c0.mkv", "c1.mkv"} << 1 << 0 << QStringList{"notes.txt"};
    // Inserting A at 0 shifts every row by one, so the selection follows c1 from 1 to 2.
    QTest::newRow("insertion keeps the selection on its item")
        << 2 << 1 << QStringList{"A.mkv"} << 0 << false
        << QStringList{"A.mkv", "c0.mkv", "c1.mkv"} << 2 << 1 << none;
    // Index 9 on a two-item list appends, and the selection stays on c0.
    QTest::newRow("index past the end appends")
        << 2 << 0 << QStringList{"A.mkv"} << 9 << false
        << QStringList{"c0.mkv", "c1.mkv", "A.mkv"} << 0 << 1 << none;
    // A replacing opening that yields a movie clears the old items and selects the new one at 0.
    // notes.txt is still reported.
    QTest::newRow("replacing with a movie selects it")
        << 2 << 1 << QStringList{"A.mkv", "notes.txt"} << -1 << true
        << QStringList{"A.mkv"} << 0 << 1 << QStringList{"notes.txt"};
    // clang-format on
}

void TestPlaylist::loading()
{
    QFETCH(int, initialCount);
    QFETCH(int, initialSelection);
    QFETCH(QStringList, urls);
    QFETCH(int, index);
    QFETCH(bool, clear);
    QFETCH(QStringList, items);
    QFETCH(int, selection);
    QFETCH(int, movies);
    QFETCH(QStringList, unsupported);
    KSTPlaylist playlist(*m_defaults);
    fill(playlist, initialCount, initialSelection);
    QList<QUrl> opened;
    for (const QString &name : urls)
        opened << file(name);
    LoadResult result;
    // A negative index stands for the item count, as when opening through the menu.
    playlist.insertAndLoadURLs(opened, index < 0 ? playlist.count() : index, clear, result.completion());
    QCOMPARE(result.calls, 0); // never inside the call
    // The generous timeout covers probing the real clips with the external tool.
    QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
    QVERIFY(result.onMainThread);
    QCOMPARE(describe(playlist), items);
    QCOMPARE(playlist.selectionIndex(), qint64(selection));
    QCOMPARE(result.movies.size(), movies);
    QVERIFY(result.errors.isEmpty());
    QStringList unsupportedNames;
    for (const QUrl &url : result.unsupported)
        unsupportedNames << url.fileName();
    QCOMPARE(unsupportedNames, unsupported);
    // The short wait gives a duplicate, queued completion time to arrive before the count is
    // checked again.
    QTest::qWait(20);
    QCOMPARE(result.calls, 1);
    // Without a completion nothing is called, and nothing breaks.
    playlist.insertAndLoadURLs(opened, 0, false, nullptr);
}

void TestPlaylist::newestReplacingOpeningWins_data()
{
    QTest::addColumn<bool>("laterAnswersFirst");
    QTest::newRow("the earlier probe answers first") << false;
    QTest::newRow("the later probe answers first") << true;
}

// Two replacing openings whose probes are slow: whichever answers first, the list ends with the later one's
// movie alone, and the earlier one's movies never outlive it.
void TestPlaylist::newestReplacingOpeningWins()
{
    QFETCH(bool, laterAnswersFirst);
    // A prober that holds each file while a HOLD-<its name> file exists, then is the real one.
    QTemporaryDir tools;
    const QString realTools = qEnvironmentVariable("KESTRO_TOOLS_DIR");
    const QString prober = tools.filePath(QStringLiteral("ffprobe"));
    QVERIFY(KSTGeneratedClips::writeFile(prober,
                                         "#!/bin/sh\nfor a in \"$@\"; do\n  while [ -e '"
                                             + QFile::encodeName(tools.path())
                                             + "'/HOLD-\"${a##*/}\" ]; do "
                                               "sleep 0.02; done\ndone\nexec '"
                                             + QFile::encodeName(realTools) + "/ffprobe' \"$@\"\n"));
    // Owner read and execute are enough for the shell to run the script.
    QVERIFY(QFile::setPermissions(prober, QFile::ReadOwner | QFile::ExeOwner));
    const auto hold = [&tools](const QStringList &names) {
        for (const QString &name : names)
            KSTGeneratedClips::writeFile(tools.filePath(QStringLiteral("HOLD-") + name), "");
    };
    const auto release = [&tools](const QStringList &names) {
        for (const QString &name : names)
            QFile::remove(tools.filePath(QStringLiteral("HOLD-") + name));
    };
    // The playlist's loads find the prober through this variable, so from here on every probe goes
    // through the holding script.
    qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools.path()));
    // The guard restores the real folder even when a QVERIFY or QCOMPARE returns early, so later
    // tests probe normally.
    const auto restoreTools = qScopeGuard([&] { qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(realTools)); });

    KSTPlaylist playlist(*m_defaults);
    fill(playlist, 2, 1);
    const QStringList earlierNames{"A.mkv", "B.mkv"};
    const QStringList laterNames{"c2.mkv"};
    // Every file is held before either opening starts, so neither probe can finish until the test
    // releases it. This is what lets each row choose which answers first.
    hold(earlierNames + laterNames);
    LoadResult earlier, later;
    // Two files in the earlier opening and one in the later one, so the final list size shows
    // whose movies survived.
    playlist.addURLs({file(earlierNames.at(0)), file(earlierNames.at(1))}, false, earlier.completion());
    playlist.addURLs({file(laterNames.at(0))}, false, later.completion());
    QVERIFY(playlist.isLoading());

    // The later opening answers first and takes the list. When the earlier one answers afterwards,
    // its completion gets no movies, so the list stays at c2 alone.
    if (laterAnswersFirst) {
        release(laterNames);
        QTRY_COMPARE_WITH_TIMEOUT(later.calls, 1, 60000);
        QCOMPARE(describe(playlist), laterNames);
        release(earlierNames);
        QTRY_COMPARE_WITH_TIMEOUT(earlier.calls, 1, 60000);
        QVERIFY(earlier.movies.isEmpty());
    } else {
        release(earlierNames);
        QTRY_COMPARE_WITH_TIMEOUT(earlier.calls, 1, 60000);
        QCOMPARE(describe(playlist), earlierNames);
        QCOMPARE(earlier.movies.size(), 2);
        release(laterNames);
        QTRY_COMPARE_WITH_TIMEOUT(later.calls, 1, 60000);
    }
    // Either order ends the same way: one movie from the later opening, selected at 0, and no load
    // still running.
    QCOMPARE(later.movies.size(), 1);
    QCOMPARE(describe(playlist), laterNames);
    QCOMPARE(playlist.selectionIndex(), 0);
    QVERIFY(!playlist.isLoading());
    QVERIFY(earlier.errors.isEmpty() && later.errors.isEmpty());
}

void TestPlaylist::unreadableSubtitleFileGivesOneError_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("loaderErrors");
    // missing.srt does not exist. Per the comment above, sub1.srt from the same opening is not
    // attached either, so c0 and c1 stay plain.
    QTest::newRow("subtitles alone") << QStringList{"missing.srt", "sub1.srt"} << QStringList{"c0.mkv", "c1.mkv"} << 0;
    QTest::newRow("with a movie") << QStringList{"A.mkv", "missing.srt"} << QStringList{"c0.mkv", "c1.mkv", "A.mkv"}
                                  << 0;
    // missing.mkv makes the loader report one error of its own. A.mkv is still added.
    QTest::newRow("after the loader's errors")
        << QStringList{"missing.mkv", "A.mkv", "missing.srt"} << QStringList{"c0.mkv", "c1.mkv", "A.mkv"} << 1;
}

// A subtitle file that cannot be read reaches the completion as one error, after the loader's; the movies are
// added all the same, and no file of that opening is attached.
void TestPlaylist::unreadableSubtitleFileGivesOneError()
{
    QFETCH(QStringList, urls);
    QFETCH(int, loaderErrors);
    KSTPlaylist playlist(*m_defaults);
    fill(playlist, 2, 1);
    QList<QUrl> opened;
    for (const QString &name : urls)
        opened << file(name);
    LoadResult result;
    playlist.insertAndLoadURLs(opened, playlist.count(), false, result.completion());
    QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
    QTEST(describe(playlist), "items");
    // The count is the loader's errors plus exactly one for the subtitle files. The loop and the
    // final check pin the subtitle error to the last place.
    QCOMPARE(result.errors.size(), loaderErrors + 1);
    for (int i = 0; i < loaderErrors; ++i)
        QVERIFY(result.errors.at(i).domain() != KSTMovieSubtitleLoadingErrorDomain);
    QCOMPARE(result.errors.last().domain(), KSTMovieSubtitleLoadingErrorDomain);
    QTest::qWait(20);
    QCOMPARE(result.calls, 1);
}

void TestPlaylist::watchedMovieComesBackUnwatched()
{
    const KSTMoviePtr earlier = loadedMovie(m_folder.filePath(QStringLiteral("A.mkv")));
    // The watched mark is written through the shared library, and flushWrites makes it visible to
    // the next load of the same file.
    earlier->markWatched();
    KSTMovieUserInfoLibrary::shared().flushWrites();
    // A freshly loaded movie sees the stored mark, which proves the premise before the playlist
    // opens the file.
    QVERIFY(loadedMovie(m_folder.filePath(QStringLiteral("A.mkv")))->isWatched());
    KSTPlaylist playlist(*m_defaults);
    LoadResult result;
    playlist.addURLs({file(QStringLiteral("A.mkv"))}, true, result.completion());
    QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
    QCOMPARE(playlist.count(), 1);
    // Opening the file through the playlist gives an unwatched movie with progress 0, despite the
    // stored mark.
    QVERIFY(!playlist.items().first()->isWatched());
    QCOMPARE(playlist.items().first()->progress(), 0.0);
}

void TestPlaylist::rowMoves_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("destination");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QList<int>>("answer");
    QTest::addColumn<int>("selectedAfter");
    // Destination counts positions before the move: 3 means "before d", so a b c d becomes b c a
    // d. The answer is a's new row {2}, and the selection follows a from 0 to 2.
    QTest::newRow("first to 3") << QList<int>{0} << 3 << 0 << "b c a d" << QList<int>{2} << 2;
    // d moves to the front. The selected b is pushed from 1 to 2.
    QTest::newRow("last to 0") << QList<int>{3} << 0 << 1 << "d a b c" << QList<int>{0} << 2;
    // a and c go to the end in their order, giving b d a c at rows {2, 3}. The selected c ends at
    // 3.
    QTest::newRow("two to the end") << QList<int>{0, 2} << 4 << 2 << "b d a c" << QList<int>{2, 3} << 3;
    // Row 7 does not exist and is ignored, and destination 9 is treated as the end. Only b moves:
    // a c d b, answer {3}, and the selected b follows to 3.
    QTest::newRow("rows past the end dropped") << QList<int>{1, 7} << 9 << 1 << "a c d b" << QList<int>{3} << 3;
    // With no valid rows nothing moves, the answer is empty, and the selection stays on a.
    QTest::newRow("only rows past the end") << QList<int>{4, 9} << 0 << 0 << "a b c d" << QList<int>{} << 0;
    // Destination 12 is treated as 4, so a goes last. The selected d moves from 3 to 2.
    QTest::newRow("destination clamped") << QList<int>{0} << 12 << 3 << "b c d a" << QList<int>{3} << 2;
}

void TestPlaylist::rowMoves()
{
    QFETCH(QList<int>, rows);
    QFETCH(int, destination);
    QFETCH(int, selected);
    QFETCH(QString, order);
    QFETCH(QList<int>, answer);
    QFETCH(int, selectedAfter);
    KSTPlaylist playlist(*m_defaults);
    playlist.insertItems(modelMovies({"a", "b", "c", "d"}), 0);
    playlist.setSelectionIndexes({selected});
    QCOMPARE(playlist.moveObjectsAtIndexes(indexSet(rows), destination), indexSet(answer));
    QCOMPARE(titles(playlist).join(u' '), order);
    QCOMPARE(playlist.selectionIndexes(), indexSet({selectedAfter}));
}

void TestPlaylist::selectionFollowsItsItems()
{
    KSTPlaylist playlist(*m_defaults);
    const QList<KSTMoviePtr> movies = modelMovies({"a", "b", "c"});
    playlist.insertItems(movies, 0);
    playlist.setSelectionIndexes({1});
    QSignalSpy selected(&playlist, &KSTPlaylist::selectionChanged);
    QSignalSpy indexes(&playlist, &KSTPlaylist::selectionIndexesChanged);
    // Insert x at 0: x a b c, with the selection on b moving from 1 to 2. Remove x and c: a b,
    // with b at 1. Move b to the front: b a, with b at 0. Three index changes, but b stays
    // selected throughout.
    playlist.insertItems(modelMovies({"x"}), 0);
    playlist.removeItemsAtIndexes({0, 3});
    playlist.moveObjectsAtIndexes({1}, 0);
    QCOMPARE(playlist.selectedMovie(), movies.at(1));
    QCOMPARE(selected.size(), 0); // the selected movie stayed: nothing to hand to the player again
    // selectionIndexesChanged fires once for each of the three operations. selectionChanged stays
    // silent because the selected movie never changed.
    QCOMPARE(indexes.size(), 3);
    // Removing the selected b leaves only a, which takes the selection. The selected movie
    // changes, so selectionChanged fires once.
    playlist.removeItemsAtIndexes({0});
    QCOMPARE(selected.size(), 1);
    QCOMPARE(playlist.selectedMovie(), movies.at(0)); // the item left takes the selection
}

void TestPlaylist::removingTheSelectionSelectsTheNextItem_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QString>("order");
    // An empty string means no item is selected afterwards.
    QTest::addColumn<QString>("selectedAfter"); // the selected items' titles
    // clang-format off
    QTest::newRow("the first")                     << QList<int>{0}    << QList<int>{0}          << "b c d" << "b";
    QTest::newRow("one in the middle")             << QList<int>{1}    << QList<int>{1}          << "a c d" << "c";
    // There is no next item after the last, so the new last item (c) takes the selection.
    QTest::newRow("the last: the one before")      << QList<int>{3}    << QList<int>{3}          << "a b c" << "c";
    // The selected c and the b before it go. The item after the removed block, d, is selected.
    QTest::newRow("a block with the one before")   << QList<int>{2}    << QList<int>{1, 2}       << "a d"   << "d";
    QTest::newRow("the last two")                  << QList<int>{2}    << QList<int>{2, 3}       << "a b"   << "b";
    // Both selected items go. b, which takes a's old row 0, is selected.
    QTest::newRow("several selected, all removed") << QList<int>{0, 2} << QList<int>{0, 2}       << "b d"   << "b";
    // One selected item survives. The selection shrinks to it (c) rather than moving to b.
    QTest::newRow("one of several selected kept")  << QList<int>{0, 2} << QList<int>{0}          << "b c d" << "c";
    // Removing an item that is not selected leaves the selection on b.
    QTest::newRow("not selected")                  << QList<int>{1}    << QList<int>{3}          << "a b c" << "b";
    // An empty selection stays empty; removal does not create one.
    QTest::newRow("nothing selected")              << QList<int>{}     << QList<int>{0}          << "b c d" << "";
    // Removing every item leaves no current item to select.
    QTest::newRow("everything")                    << QList<int>{1}    << QList<int>{0, 1, 2, 3} << ""      << "";
    // clang-format on
}

// The list keeps a current item while it has items, as a list that avoids an empty selection does.
void TestPlaylist::removingTheSelectionSelectsTheNextItem()
{
    QFETCH(QList<int>, selected);
    QFETCH(QList<int>, removed);
    QFETCH(QString, order);
    QFETCH(QString, selectedAfter);
    KSTPlaylist playlist(*m_defaults);
    playlist.insertItems(modelMovies({"a", "b", "c", "d"}), 0);
    playlist.setSelectionIndexes(indexSet(selected));
    playlist.removeItemsAtIndexes(indexSet(removed));
    QCOMPARE(titles(playlist).join(u' '), order);
    QStringList selectedTitles;
    // selectionIndexes yields qint64 rows, used here to look up titles in the current items.
    for (const qint64 index : playlist.selectionIndexes())
        selectedTitles << playlist.items().at(index)->title();
    QCOMPARE(selectedTitles.join(u' '), selectedAfter);
}

void TestPlaylist::endOfMovie_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selection");
    QTest::addColumn<Repeat>("repeatMode");
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<bool>("toHistory");
    // The pick is clamped to bound - 1 by the random source installed in endOfMovie, so any row
    // value stays in range.
    QTest::addColumn<quint32>("pick"); // what the random source answers (clamped below its bound)
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("selectionAfter");
    // "restarted" means remoteSessionChanged fired while still playing. "from 0" means the
    // position went back to 0. "untouched" means it stayed at 3. "stopped" means playback ended.
    QTest::addColumn<QString>("player"); // restarted, from 0, untouched, stopped
    QTest::addColumn<QString>("history");
    // clang-format off
    QTest::newRow("repeat one, shuffle on")           << 3 << 0 << Repeat::One << true  << true  << 0u << "a b c" << 0  << "restarted" << "";
    // With the current item 0 and pick 0, the next item is b. The pick ranges over the items other
    // than the current one.
    QTest::newRow("shuffle picks another item")       << 3 << 0 << Repeat::Off << true  << true  << 0u << "a b c" << 1  << "from 0"    << "";
    // With the current item 1 and pick 1, the choice skips b and lands on c at row 2.
    QTest::newRow("shuffle skips the current item")   << 3 << 1 << Repeat::Off << true  << false << 1u << "a b c" << 2  << "from 0"    << "";
    QTest::newRow("shuffle at the end, repeat all")   << 3 << 2 << Repeat::All << true  << true  << 0u << "a b c" << 0  << "from 0"    << "";
    // Shuffle with the last item current and no repeat stops playback and keeps the selection on
    // c.
    QTest::newRow("shuffle at the end, no repeat")    << 3 << 2 << Repeat::Off << true  << false << 0u << "a b c" << 2  << "stopped"   << "";
    // The watched item a moves to history. b takes row 0 and the selection, and the player is not
    // touched.
    QTest::newRow("next, to history")                 << 3 << 0 << Repeat::Off << false << true  << 0u << "b c"   << 0  << "untouched" << "a";
    QTest::newRow("next, kept")                       << 3 << 0 << Repeat::Off << false << false << 0u << "a b c" << 1  << "untouched" << "";
    // Repeat all keeps finished items in the list even with the history setting on.
    QTest::newRow("next, repeat all keeps it")        << 3 << 0 << Repeat::All << false << true  << 0u << "a b c" << 1  << "untouched" << "";
    QTest::newRow("end, repeat all")                  << 3 << 2 << Repeat::All << false << true  << 0u << "a b c" << 0  << "from 0"    << "";
    // The last item c goes to history. Playback stops, and the selection falls to b, now last at
    // row 1.
    QTest::newRow("end, to history")                  << 3 << 2 << Repeat::Off << false << true  << 0u << "a b"   << 1  << "stopped"   << "c";
    QTest::newRow("end, kept")                        << 3 << 2 << Repeat::Off << false << false << 0u << "a b c" << 2  << "stopped"   << "";
    // With a single item, shuffle plus repeat all replays it from 0. The bound check at the end
    // proves the random source was never asked for a pick with bound 0.
    QTest::newRow("one item, shuffle and repeat all") << 1 << 0 << Repeat::All << true  << true  << 0u << "a"     << 0  << "from 0"    << "";
    // clang-format on
}

void TestPlaylist::endOfMovie()
{
    QFETCH(int, count);
    QFETCH(int, selection);
    QFETCH(Repeat, repeatMode);
    QFETCH(bool, shuffle);
    QFETCH(bool, toHistory);
    QFETCH(quint32, pick);
    QFETCH(QString, order);
    QFETCH(int, selectionAfter);
    QFETCH(QString, player);
    QFETCH(QString, history);
    // Written before the playlist is built and before playback finishes, so the end-of-movie
    // decision reads the row's value.
    m_defaults->setValue(KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory, toHistory);
    KSTMoviePlayer moviePlayer(*m_defaults);
    KSTPlaylistHistory playlistHistory;
    KSTPlaylist playlist(*m_defaults);
    playlist.setPlayer(&moviePlayer);
    playlist.setPlaylistHistory(&playlistHistory);
    QList<quint32> bounds;
    // Every bound asked for is recorded. std::min keeps the answer below the bound, e.g. pick 1
    // with bound 2 gives 1. With bound 0, bound - 1 would wrap around, so the loop at the end
    // requires every bound to be above 0.
    playlist.setRandomSource([&bounds, pick](quint32 bound) {
        bounds << bound;
        return std::min(pick, bound - 1);
    });
    playlist.insertItems(modelMovies(QStringList{"a", "b", "c"}.mid(0, count)), 0);
    playlist.setSelectionIndexes({selection});
    playlist.setShufflePlay(shuffle);
    // The repeat mode is set through its two flags. repeatMode() must combine them back into the
    // row's mode, which the next check proves.
    playlist.setRepeatOneEnabled(repeatMode == Repeat::One);
    playlist.setRepeatAllEnabled(repeatMode == Repeat::All);
    QCOMPARE(playlist.repeatMode(), repeatMode);
    // Playing at 3 s makes "from 0", "untouched" and "stopped" distinguishable after the finish.
    moviePlayer.setPlaying(true);
    moviePlayer.setPosition(3);
    QSignalSpy rebuilt(&moviePlayer, &KSTMoviePlayer::remoteSessionChanged);

    playlist.playbackDidFinish();

    QCOMPARE(titles(playlist).join(u' '), order);
    QCOMPARE(playlist.selectionIndex(), qint64(selectionAfter));
    // Order matters: a stopped player is reported as stopped whatever its position, and a session
    // rebuild counts as a restart even if the position also went to 0.
    const QString done = !moviePlayer.isPlaying() ? "stopped"
        : !rebuilt.isEmpty()                      ? "restarted"
        : moviePlayer.position() == 0.0           ? "from 0"
                                                  : "untouched";
    QCOMPARE(done, player);
    QStringList historyTitles;
    for (const KSTRecentlyOpenedMoviePtr &entry : playlistHistory.items())
        historyTitles << entry->title();
    QCOMPARE(historyTitles.join(u' '), history);
    for (const quint32 bound : bounds)
        QVERIFY(bound > 0);
}

void TestPlaylist::goBack_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<int>("selectionAfter");
    QTest::addColumn<double>("positionAfter");
    // Three seconds in, going back restarts the current item b from 0 instead of leaving it.
    QTest::newRow("3 s in: restart") << 3.0 << 1 << 0.0;
    // At the start, going back selects the previous item a.
    QTest::newRow("at the start: previous item") << 0.0 << 0 << 0.0;
}

void TestPlaylist::goBack()
{
    QFETCH(double, position);
    QFETCH(int, selectionAfter);
    QFETCH(double, positionAfter);
    KSTMoviePlayer moviePlayer(*m_defaults);
    KSTPlaylist playlist(*m_defaults);
    playlist.setPlayer(&moviePlayer);
    playlist.insertItems(modelMovies({"a", "b"}), 0);
    playlist.setSelectionIndexes({1});
    moviePlayer.setPosition(position);
    // Going back is allowed in both rows, since either a restart or the previous item is
    // available.
    QVERIFY(playlist.canGoBack());
    playlist.goBack();
    QCOMPARE(playlist.selectionIndex(), qint64(selectionAfter));
    QCOMPARE(moviePlayer.position(), positionAfter);
}

void TestPlaylist::impossibleNavigationIsRefused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::newRow("select past the end") << "select"
                                         << "Index of item exceeds bounds";
    QTest::newRow("forward at the end") << "forward"
                                        << "Can not advance if playlist is at end";
    QTest::newRow("back at the start") << "back"
                                       << "Can not select previous item if current item is at beginning of playlist";
}

void TestPlaylist::impossibleNavigationIsRefused()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    LogCapture log;
    KSTMoviePlayer moviePlayer(*m_defaults);
    // Position 0 keeps goBack from restarting the current item, so going back at row 0 is
    // impossible.
    moviePlayer.setPosition(0);
    KSTPlaylist playlist(*m_defaults);
    playlist.setPlayer(&moviePlayer);
    playlist.insertItems(modelMovies({"a", "b"}), 0);
    // Going back starts on the first item, and the other operations start on the last. Each
    // operation is therefore impossible from where it starts.
    playlist.setSelectionIndexes({operation == QLatin1String("back") ? 0 : 1});
    const KSTIndexSet before = playlist.selectionIndexes();
    QSignalSpy selection(&playlist, &KSTPlaylist::selectionChanged);
    if (operation == QLatin1String("select"))
        playlist.selectItemAtIndex(2);
    else if (operation == QLatin1String("forward"))
        playlist.goForward();
    else
        playlist.goBack();
    QCOMPARE(playlist.selectionIndexes(), before);
    QCOMPARE(selection.size(), 0);
    // Each refusal logs exactly one error containing the row's message (matched as a substring),
    // without changing the selection or emitting selectionChanged.
    QCOMPARE(log.texts(KSTLogFlagError).filter(message).size(), 1);
}

void TestPlaylist::isAtEnd_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("watched");
    QTest::addColumn<bool>("atEnd");
    // A single item that is watched counts as being at the end. Two watched items do not, in this
    // setup with no selection set.
    QTest::newRow("one watched item") << 1 << true << true;
    QTest::newRow("one unwatched item") << 1 << false << false;
    QTest::newRow("two watched items") << 2 << true << false;
}

void TestPlaylist::isAtEnd()
{
    QFETCH(int, count);
    QFETCH(bool, watched);
    QFETCH(bool, atEnd);
    KSTPlaylist playlist(*m_defaults);
    const QList<KSTMoviePtr> movies = modelMovies(QStringList{"a", "b"}.mid(0, count));
    for (const KSTMoviePtr &movie : movies) {
        // A duration is set on each model movie before it is marked watched.
        movie->setDuration(10);
        if (watched)
            movie->markWatched();
    }
    playlist.insertItems(movies, 0);
    QCOMPARE(playlist.isAtEnd(), atEnd);
}

void TestPlaylist::restoreAppendsAndKeepsEntry()
{
    KSTPlaylistHistory playlistHistory;
    KSTPlaylist playlist(*m_defaults);
    playlist.setPlaylistHistory(&playlistHistory);
    fill(playlist, 1, 0);
    // The movie is put into the history directly, without playing it.
    playlist.addItemToHistory(loadedMovie(m_folder.filePath(QStringLiteral("B.mkv"))));
    QCOMPARE(playlistHistory.items().size(), 1);
    LoadResult result;
    // Restoring the history entry loads B again and appends it after c0.
    playlist.restoreRecentlyOpenedMovie(playlistHistory.items().first(), result.completion());
    QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
    QCOMPARE(titles(playlist), (QStringList{"c0.mkv", "B.mkv"}));
    // The selection stays on c0, and the history still holds its one entry after the restore.
    QCOMPARE(playlist.selectionIndex(), 0);
    QCOMPARE(playlistHistory.items().size(), 1);
}

void TestPlaylist::vanishedFileGivesOneError()
{
    const QString path = m_folder.filePath(QStringLiteral("vanishing.mkv"));
    QVERIFY(QFile::copy(m_folder.filePath(QStringLiteral("one.mkv")), path));
    // The entry is archived while the file exists, and the file is deleted before the entry is
    // decoded and restored.
    const QByteArray archive = KSTArchiver::archivedData(KSTRecentlyOpenedMovie(*loadedMovie(path)));
    QVERIFY(QFile::remove(path));
    // The class is registered before unarchiving so that the decoder can rebuild the entry.
    KSTRecentlyOpenedMovie::registerArchiveClass();
    const KSTRecentlyOpenedMoviePtr entry = KSTUnarchiver::unarchivedObject<KSTRecentlyOpenedMovie>(archive);
    QVERIFY(entry && entry->URLReference());
    KSTPlaylist playlist(*m_defaults);
    LoadResult result;
    playlist.restoreRecentlyOpenedMovie(entry, result.completion());
    QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 30000);
    // A vanished file gives one file-not-found error. Its user info carries the very entry that
    // was restored, and nothing is added to the list.
    QCOMPARE(result.errors.size(), 1);
    const KSTError &error = result.errors.first();
    QCOMPARE(error.domain(), QString(KSTFileErrorDomain));
    QCOMPARE(error.code(), qint64(KSTFileNoSuchFileError));
    QCOMPARE(error.userInfoValue(KSTRecentlyOpenedMovie::ErrorKey).value<KSTRecentlyOpenedMoviePtr>(), entry);
    QVERIFY(result.movies.isEmpty() && result.unsupported.isEmpty());
    QCOMPARE(playlist.count(), 0);
}

void TestPlaylist::entryArchiveRoundTrip()
{
    const KSTMoviePtr movie = loadedMovie(m_folder.filePath(QStringLiteral("A.mkv")));
    KSTRecentlyOpenedMovie entry(*movie);
    // The entry shares the movie's URL reference object, so the pointers compare equal.
    QCOMPARE(entry.URLReference(), movie->urlReference()); // shared, not copied
    entry.setTitle(QStringLiteral("Renamed"));
    KSTRecentlyOpenedMovie::registerArchiveClass();
    // A renamed entry survives the archive round trip with its new title and a URL reference.
    const auto decoded = KSTUnarchiver::unarchivedObject<KSTRecentlyOpenedMovie>(KSTArchiver::archivedData(entry));
    QVERIFY(decoded && decoded->URLReference());
    QCOMPARE(decoded->title(), QStringLiteral("Renamed"));
    KSTError error;
    // A decoded reference may not carry a URL yet. It is resolved then, with the error reported
    // through error, before its URL is compared with the original's.
    if (decoded->URLReference()->url().isEmpty())
        QVERIFY(decoded->URLReference()->resolveURLWithOptions(256, &error));
    QCOMPARE(decoded->URLReference()->url(), movie->urlReference()->url());
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
