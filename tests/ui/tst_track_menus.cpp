// The audio, video and subtitle track menus over movies loaded from a generated clip: their items, separators,
// enabled flags and check marks (on, off, mixed), what a choice writes into one or several movies, and
// "Load File…" through the chooser seam.

#include "PlayerTestSupport.h"
#include "ui/tracks/KSTMenuItemState.h"
#include "ui/tracks/KSTMovieAudioTracksMenu.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "ui/tracks/KSTMovieVideoTracksMenu.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

namespace {

// Each item as "<state><title>": "+" on, "~" mixed, " " off; "!" after a disabled item; "-" a separator.
QStringList describe(const QMenu &menu)
{
    // Builds one string per action so that whole menus compare as lists. For example, a checked,
    // enabled "Track 2" gives "+Track 2", and an unchecked, disabled one gives " Track 2!".
    QStringList items;
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("-");
            continue;
        }
        const KSTMenuItemState state = KSTMenuItemStates::of(action);
        const QChar mark = state == KSTMenuItemState::On ? u'+' : state == KSTMenuItemState::Mixed ? u'~' : u' ';
        items << mark + action->text() + (action->isEnabled() ? QString() : QStringLiteral("!"));
    }
    return items;
}

// Returns the first action whose text matches exactly, or nullptr. Callers use the result
// directly, so the title must be present in the menu.
QAction *item(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// A movie of no file with these subtitle tracks, each of its own file unless `embedded`.
KSTMoviePtr movieWithSubtitles(const QStringList &codecs, bool embedded)
{
    // The movie loads no file; its subtitle tracks are built by hand, with both the stream index
    // and the last create argument set to the track's position.
    const KSTMoviePtr movie = KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1/movie.mkv")));
    KSTSubtitleTrackList tracks;
    for (qsizetype i = 0; i < codecs.size(); ++i) {
        KSTTrackFields fields;
        // Sharing the movie's own reference makes a track count as embedded, which is listed as
        // "Track n". A separate URL per track makes it listed as File “sN.srt”, as the "files
        // only" row expects.
        fields.container = embedded ? movie->urlReference()
                                    : KSTURLReference::create(QUrl(QStringLiteral("http://127.0.0.1/s%1.srt").arg(i)));
        fields.codec = codecs[i];
        fields.streamIndex = quint64(i);
        tracks << KSTSubtitleTrack::create(fields, {}, quint64(i));
    }
    movie->setSubtitleTracks(tracks);
    return movie;
}

} // namespace

class TestTrackMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void subtitleMenu_data();
    void subtitleMenu();
    void subtitleStructures_data();
    void subtitleStructures();
    void subtitleChoice();
    void indexedMenus_data();
    void indexedMenus();
    void staleAudioTagIgnored();
    void severalMovies();
    void loadFile();
    void fileFilter_data();
    void fileFilter();

private:
    // Each call loads a fresh movie from the same clip, so selections made in one test never carry
    // into another.
    KSTMoviePtr load() const;

    QTemporaryDir m_folder;
    QString m_clip;
    // Kept for the whole run so that the defaults built from the isolated settings file stay in
    // use.
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

// Settings are isolated before the defaults are made. The data rows below expect this clip to load
// with three subtitle tracks, two audio tracks and one video track.
void TestTrackMenus::initTestCase()
{
    QVERIFY(m_folder.isValid());
    PlayerTestSupport::isolateSettings(m_folder);
    m_defaults = PlayerTestSupport::makeDefaults(m_folder.filePath(QStringLiteral("settings.ini")));
    QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("movies")));
    m_clip = m_folder.filePath(QStringLiteral("movies/clip.mkv"));
    QVERIFY(KSTGeneratedClips::makeMultiTrackClip(m_clip, QStringLiteral("1920x1080"), 1));
}

KSTMoviePtr TestTrackMenus::load() const
{
    return PlayerTestSupport::loadedMovie(m_clip);
}

// served is an index into subtitleTracks(), or -1 for no track served by playback. The lambda
// builds the fixed layout: the automatic and off items, the embedded tracks, the sidecar file, and
// the load item, split by separators.
void TestTrackMenus::subtitleMenu_data()
{
    QTest::addColumn<quint64>("selected");
    QTest::addColumn<int>("served");
    QTest::addColumn<QStringList>("items");
    const auto menu = [](QChar automatic, QChar off, QChar first, QChar second, QChar file) {
        return QStringList{automatic + QStringLiteral("Selected by Device"),
                           off + QStringLiteral("Off"),
                           "-",
                           first + QStringLiteral("Track 1 (English)"),
                           second + QStringLiteral("Track 2"),
                           "-",
                           file + QStringLiteral("File “clip.srt”"),
                           "-",
                           " Load File…"};
    };
    QTest::newRow("automatic") << KSTMovieTrackIndexAutomatic << -1 << menu('+', ' ', ' ', ' ', ' ');
    // A served track is checked next to the selection. For example, automatic with track 1 served
    // marks both "Selected by Device" and "Track 2".
    QTest::newRow("automatic, second served") << KSTMovieTrackIndexAutomatic << 1 << menu('+', ' ', ' ', '+', ' ');
    QTest::newRow("off") << KSTMovieSubtitleTrackIndexOff << -1 << menu(' ', '+', ' ', ' ', ' ');
    // Index 2 is the third subtitle track, which is the sidecar clip.srt, so its File item is the
    // checked one.
    QTest::newRow("sidecar file") << quint64(2) << -1 << menu(' ', ' ', ' ', ' ', '+');
    QTest::newRow("first, sidecar served") << quint64(0) << 2 << menu(' ', ' ', '+', ' ', '+');
    // An index past the end of the list checks the automatic item, as if nothing had been chosen.
    QTest::newRow("past the end") << quint64(9) << -1 << menu('+', ' ', ' ', ' ', ' ');
}

void TestTrackMenus::subtitleMenu()
{
    QFETCH(quint64, selected);
    QFETCH(int, served);
    QFETCH(QStringList, items);
    const KSTMoviePtr movie = load();
    QVERIFY(movie);
    QCOMPARE(movie->subtitleTracks().size(), 3);
    movie->setSelectedSubtitleTrackIndex(selected);
    KSTMovieSubtitleTracksMenu menu(movie);
    menu.setTrackSelectedByPlayback(served < 0 ? nullptr : movie->subtitleTracks()[served]);
    QCOMPARE(describe(menu), items);
    // The menu has no title of its own.
    QCOMPARE(menu.title(), QString());
    QCOMPARE(item(menu, QStringLiteral("Load File…"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+O")));
}

// With no tracks, only the load item remains. An unknown codec leaves its track listed but
// disabled. With file tracks only, no "Track n" group appears.
void TestTrackMenus::subtitleStructures_data()
{
    QTest::addColumn<QStringList>("codecs");
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("no tracks") << QStringList() << true << QStringList{" Load File…"};
    QTest::newRow("unknown codec disabled")
        << QStringList{"subrip", "eia_608"} << true
        << QStringList{"+Selected by Device", " Off", "-", " Track 1", " Track 2!", "-", " Load File…"};
    QTest::newRow("files only") << QStringList{
        "subrip"} << false << QStringList{"+Selected by Device", " Off", "-", " File “s0.srt”", "-", " Load File…"};
}

void TestTrackMenus::subtitleStructures()
{
    QFETCH(QStringList, codecs);
    QFETCH(bool, embedded);
    QFETCH(QStringList, items);
    KSTMovieSubtitleTracksMenu menu(movieWithSubtitles(codecs, embedded));
    QCOMPARE(describe(menu), items);
}

// Triggering an item writes its index into the movie and moves the check. Entry 4 of describe is
// "Track 2", after the automatic item, Off, a separator and "Track 1".
void TestTrackMenus::subtitleChoice()
{
    const KSTMoviePtr movie = load();
    QVERIFY(movie);
    movie->setSelectedSubtitleTrackIndex(KSTMovieTrackIndexAutomatic);
    KSTMovieSubtitleTracksMenu menu(movie);
    item(menu, QStringLiteral("Track 2"))->trigger();
    QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(1));
    QCOMPARE(describe(menu)[4], QStringLiteral("+Track 2"));
    item(menu, QStringLiteral("Off"))->trigger();
    QCOMPARE(movie->selectedSubtitleTrackIndex(), KSTMovieSubtitleTrackIndexOff);
    item(menu, QStringLiteral("Selected by Device"))->trigger();
    QCOMPARE(movie->selectedSubtitleTrackIndex(), KSTMovieTrackIndexAutomatic);
}

// Audio and video menus list only tracks, with no automatic or off item. A served track decides
// the check instead of the selection, so selecting 0 while 1 is served checks only the second
// track. An index past the end checks nothing.
void TestTrackMenus::indexedMenus_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<quint64>("selected");
    QTest::addColumn<int>("served");
    QTest::addColumn<QStringList>("items");
    const QString stereo = QStringLiteral("Track 1 (English, stereo)");
    const QString surround = QStringLiteral("Track 2 (5.1)");
    QTest::newRow("audio automatic") << false << KSTMovieTrackIndexAutomatic << -1
                                     << QStringList{" " + stereo, " " + surround};
    QTest::newRow("audio second") << false << quint64(1) << -1 << QStringList{" " + stereo, "+" + surround};
    QTest::newRow("audio first, second served")
        << false << quint64(0) << 1 << QStringList{" " + stereo, "+" + surround};
    QTest::newRow("audio past the end") << false << quint64(7) << -1 << QStringList{" " + stereo, " " + surround};
    QTest::newRow("video automatic") << true << KSTMovieTrackIndexAutomatic << -1
                                     << QStringList{" Track 1 (1920x1080, English)"};
    QTest::newRow("video served") << true << KSTMovieTrackIndexAutomatic << 0
                                  << QStringList{"+Track 1 (1920x1080, English)"};
}

void TestTrackMenus::indexedMenus()
{
    QFETCH(bool, video);
    QFETCH(quint64, selected);
    QFETCH(int, served);
    QFETCH(QStringList, items);
    const KSTMoviePtr movie = load();
    QVERIFY(movie);
    std::unique_ptr<KSTMovieIndexedTracksMenu> menu;
    if (video) {
        movie->setSelectedVideoTrackIndex(selected);
        auto videoMenu = std::make_unique<KSTMovieVideoTracksMenu>(movie);
        videoMenu->setTrackSelectedByPlayback(served < 0 ? nullptr : movie->videoTracks()[served]);
        menu = std::move(videoMenu);
    } else {
        movie->setSelectedAudioTrackIndex(selected);
        auto audioMenu = std::make_unique<KSTMovieAudioTracksMenu>(movie);
        audioMenu->setTrackSelectedByPlayback(served < 0 ? nullptr : movie->audioTracks()[served]);
        menu = std::move(audioMenu);
    }
    QCOMPARE(describe(*menu), items);

    // A choice writes the tag; without a served track its item is then the checked one.
    menu->actions().constLast()->trigger();
    // The last index equals the number of actions minus one because these menus hold only track
    // items. That gives 1 for the two audio tracks and 0 for the single video track.
    const quint64 last = quint64(menu->actions().size() - 1);
    QCOMPARE(video ? movie->selectedVideoTrackIndex() : movie->selectedAudioTrackIndex(), last);
    // With a served track, the check follows that track, so the item just chosen is checked only
    // when nothing is served.
    if (served < 0)
        QCOMPARE(KSTMenuItemStates::of(menu->actions().constLast()), KSTMenuItemState::On);

    // A movie with no tracks gives one disabled placeholder item in each menu.
    const KSTMoviePtr empty = KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1/empty.mkv")));
    KSTMovieAudioTracksMenu noAudio(empty);
    KSTMovieVideoTracksMenu noVideo(empty);
    QCOMPARE(describe(noAudio), QStringList{" No Audio Tracks!"});
    QCOMPARE(describe(noVideo), QStringList{" No Video Tracks!"});
}

// The menu is built over two audio tracks. After the list shrinks to one, triggering the second
// item leaves the selection at 0.
void TestTrackMenus::staleAudioTagIgnored()
{
    const KSTMoviePtr movie = load();
    QVERIFY(movie);
    movie->setSelectedAudioTrackIndex(0);
    KSTMovieAudioTracksMenu menu(movie);
    // The menu does not follow the track list: a reload with fewer tracks leaves an item without its track.
    movie->setAudioTracks({movie->audioTracks().first()});
    menu.actions()[1]->trigger();
    QCOMPARE(movie->selectedAudioTrackIndex(), quint64(0));
}

// When every movie has the same selection, createWithMovies gives a plain check. When the
// selections differ, every item they select is marked mixed. Choosing an item writes it into the
// movies, moving the first from 1 to 0.
void TestTrackMenus::severalMovies()
{
    const KSTMoviePtr first = load();
    const KSTMoviePtr second = load();
    QVERIFY(first && second);

    first->setSelectedAudioTrackIndex(1);
    second->setSelectedAudioTrackIndex(1);
    QCOMPARE(describe(*KSTMovieAudioTracksMenu::createWithMovies({first, second})),
             (QStringList{" Track 1 (English, stereo)", "+Track 2 (5.1)"}));
    second->setSelectedAudioTrackIndex(0);
    const auto mixed = KSTMovieAudioTracksMenu::createWithMovies({first, second});
    QCOMPARE(describe(*mixed), (QStringList{"~Track 1 (English, stereo)", "~Track 2 (5.1)"}));
    mixed->actions().first()->trigger();
    QCOMPARE(first->selectedAudioTrackIndex(), quint64(0));
    QVERIFY(KSTMovieVideoTracksMenu::createWithMovies({first, second}));

    // Off in one movie and automatic in the other marks both of those items mixed. The merged
    // subtitle menu has no "Load File…" item.
    first->setSelectedSubtitleTrackIndex(KSTMovieSubtitleTrackIndexOff);
    second->setSelectedSubtitleTrackIndex(KSTMovieTrackIndexAutomatic);
    const auto subtitles = KSTMovieSubtitleTracksMenu::createWithMovies({first, second});
    QVERIFY(subtitles);
    QCOMPARE(
        describe(*subtitles),
        (QStringList{"~Selected by Device", "~Off", "-", " Track 1 (English)", " Track 2", "-", " File “clip.srt”"}));
    // A snapshot: the movies' later changes do not reach it, and a served track is not shown.
    subtitles->setTrackSelectedByPlayback(first->subtitleTracks().first());
    item(*subtitles, QStringLiteral("Off"))->trigger();
    // One trigger leaves both movies with the same stored index.
    QCOMPARE(first->selectedSubtitleTrackIndex(), quint64(3512381933));
    QCOMPARE(second->selectedSubtitleTrackIndex(), quint64(3512381933));
    QCOMPARE(describe(*subtitles)[1], QStringLiteral("~Off"));

    // Tracks that do not match, a first movie without subtitles, or a loaded file: no menu.
    const KSTMoviePtr other = KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1/other.mkv")));
    // other has no tracks. Since {other, other} still yields an audio menu, the refusal comes from
    // the movies not matching, not from empty lists. Subtitles are refused in either order, and
    // also when a movie has a user-added file.
    QVERIFY(!KSTMovieAudioTracksMenu::createWithMovies({first, other}));
    QVERIFY(!KSTMovieVideoTracksMenu::createWithMovies({first, other}));
    QVERIFY(!KSTMovieSubtitleTracksMenu::createWithMovies({other, first}));
    QVERIFY(!KSTMovieSubtitleTracksMenu::createWithMovies({first, other}));
    QVERIFY(KSTMovieAudioTracksMenu::createWithMovies({other, other}));
    const QString extra = m_folder.filePath(QStringLiteral("extra.srt"));
    QVERIFY(KSTGeneratedClips::writeFile(extra, KSTGeneratedClips::frenchSRT()));
    const KSTMoviePtr withFile = load();
    QVERIFY(KSTMovieLoader(*withFile).setAndSelectFirstUserAddedSubtitleTrackWithURL(QUrl::fromLocalFile(extra)));
    QVERIFY(!KSTMovieSubtitleTracksMenu::createWithMovies({first, withFile}));
}

// The chooser seam records the title and starting folder, then answers synchronously with answer.
// Its first value is an empty URL, which acts as a cancel.
void TestTrackMenus::loadFile()
{
    const KSTMoviePtr movie = load();
    QVERIFY(movie);
    movie->setSelectedSubtitleTrackIndex(0);
    QWidget window;
    window.show();
    // Parented to the window, which deletes it.
    auto *menu = new KSTMovieSubtitleTracksMenu(movie, &window);
    QString title;
    QString folder;
    QUrl answer;
    menu->setFileChooser([&](QWidget *, const QString &t, const QString &f, std::function<void(const QUrl &)> done) {
        title = t;
        folder = f;
        done(answer);
    });
    QAction *loadItem = item(*menu, QStringLiteral("Load File…"));

    // Cancel.
    loadItem->trigger();
    QCOMPARE(title, QStringLiteral("Load Subtitles File"));
    QCOMPARE(folder, QFileInfo(m_clip).absolutePath());
    QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0));
    QCOMPARE(movie->subtitleTracks().size(), 3);

    // A file that cannot be read: a message, the movie as it was.
    answer = QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("missing.srt")));
    loadItem->trigger();
    // Polled because the message box appears only after the event loop has run.
    QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
    QApplication::activeModalWidget()->close();
    QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(0));
    QCOMPARE(movie->subtitleTracks().size(), 3);

    // A good file: its track is added, selected and checked.
    const QString loaded = m_folder.filePath(QStringLiteral("loaded.srt"));
    QVERIFY(KSTGeneratedClips::writeFile(loaded, KSTGeneratedClips::frenchSRT()));
    answer = QUrl::fromLocalFile(loaded);
    loadItem->trigger();
    // Read off the main thread: the track comes when the prober answers.
    QVERIFY(movie->userAddedSubtitleTracks().isEmpty());
    // The new track is appended after the clip's three subtitle tracks, so it is selected as index
    // 3. mid(6) skips the automatic item, Off, a separator, two tracks and a separator.
    QTRY_COMPARE(movie->selectedSubtitleTrackIndex(), quint64(3));
    QCOMPARE(describe(*menu).mid(6), (QStringList{" File “clip.srt”", "-", "+File “loaded.srt”", " Load File…"}));
}

// Folders stay enabled in the chooser and .srt files are enabled, while the movie and the settings
// file are not. Paths are taken inside the test folder set up in initTestCase.
void TestTrackMenus::fileFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("folder") << "movies" << true;
    QTest::newRow("srt") << "movies/clip.srt" << true;
    QTest::newRow("movie") << "movies/clip.mkv" << false;
    QTest::newRow("settings") << "settings.ini" << false;
}

void TestTrackMenus::fileFilter()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QCOMPARE(KSTMovieSubtitleTracksMenu::shouldEnableURL(QUrl::fromLocalFile(m_folder.filePath(name))), enabled);
}

QTEST_MAIN(TestTrackMenus)
#include "tst_track_menus.moc"
