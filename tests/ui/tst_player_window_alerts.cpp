/*
 * Checks each alert and sheet a player window can raise by driving real controllers and then
 * reading the modal widget that comes up. initTestCase runs once: it makes three short real clips
 * and the probe-only tools. init gives each test function and data row its own settings file, and
 * cleanup deletes any modal widget left behind. Each test builds a WindowRig, shows the window,
 * triggers an alert through the controller, a fake session or a part found with partOf, and then
 * polls with QTRY for the alert or sheet. It then compares the alert's parent, modality, text
 * format, texts and buttons, and the state left after it is answered.
 */
#include "AlertTestSupport.h"
#include "FakeRemoteSession.h"
#include "PlayerWindowTestSupport.h"
#include "TestDevice.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/KSTPasswordWindowController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "cast/KSTChromecastDevice.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTRecentlyOpenedMovie.h"
#include "ui/common/KSTProgressDialogController.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "ui/window/KSTPlayerWindowCloseConfirmation.h"
#include "ui/window/KSTPlayerWindowErrorPresenter.h"
#include "ui/window/KSTVideoStreamConnectionSoftTimeout.h"
#include "ui/window/KSTWindowSheetQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace PlayerTestSupport;

using namespace AlertTestSupport;

namespace {

// The alert's button texts, the default one first, the others sorted (the box orders them by role).
QStringList buttonTexts(const QMessageBox *box)
{
    // Collects every button except the default one, so the default can go first whatever order the
    // box lays its buttons out in.
    QStringList others;
    for (const QAbstractButton *button : box->buttons()) {
        if (button != box->defaultButton())
            others << button->text();
    }
    // Sorting makes the result independent of the platform's button order. For example, in the
    // close question Close is the default, so the result is {"Close", "Cancel"}.
    others.sort();
    return QStringList{box->defaultButton()->text()} + others;
}

// Records what error alerts hand to their attempter.
class RecordingAttempter final : public KSTErrorRecoveryAttempter
{
public:
    // Each entry pairs the error shown with the index of the option picked;
    // reportGoesToTheApplication expects 1 for Report… and 0 for OK.
    QList<QPair<KSTError, int>> attempts;
    // Only records the call and performs no recovery, so a test can check what the alert passed on
    // without anything else happening.
    void attemptRecovery(const KSTError &error, int optionIndex) override { attempts.append({error, optionIndex}); }
};

// Records the URLs the desktop is asked to open.
class URLRecorder final : public QObject
{
    Q_OBJECT

public:
    // URLs are kept in the order they were opened; connectionWait compares the whole list, so
    // exactly one open is expected.
    QList<QUrl> opened;

public slots:
    // QDesktopServices::setUrlHandler calls this slot by the name "open", so the name and the QUrl
    // parameter must stay as they are.
    void open(const QUrl &url) { opened << url; }
};

// The default empty URL covers the no-URL case, which removingAMissingFile expects to act on the
// current movie. The fixed message is what the "missing file" row expects as the alert's main
// text.
KSTError missingFile(const QUrl &url = {})
{
    // Uses the file domain with the no-such-file code; errorAlerts shows that this pair, unlike
    // other file codes, brings up the Ignore/Remove question.
    return KSTError(KSTFileErrorDomain, KSTFileNoSuchFileError,
                    QStringLiteral("The file “b.mkv” is no longer available."))
        .setUrl(url);
}

} // namespace

// Registers the list type so QTest::addColumn and QFETCH can carry whole error lists in
// errorAlerts_data.
Q_DECLARE_METATYPE(QList<KSTError>)

// What a player window puts in front of the user: the question before closing, error alerts with their
// recovery buttons, the update hint and the wait for the receiver's connection; real windows offscreen, real
// movies and playback sessions on loopback, fake receiver sessions.
class TestPlayerWindowAlerts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Holds the tools installed by useProbeOnlyTools, kept apart from the clips and settings files
    // in m_folder.
    QTemporaryDir m_tools;
    // Replaced by init for every function and data row, so a stored choice such as the suppressed
    // close question cannot leak into the next row.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Filled once by initTestCase, in this order; tests reach b.mkv as index 1.
    QList<QUrl> m_clips; // a.mkv, b.mkv, c.mp4

    // The window with every clip loaded, the first one current.
    void fill(KSTPlayerWindowController &window)
    {
        // The movies are inserted in m_clips order, so index 0 is a.mkv.
        QList<KSTMoviePtr> movies;
        for (const QUrl &clip : std::as_const(m_clips))
            movies << loadedMovie(clip.toLocalFile());
        window.playlist().insertItems(movies, 0);
        window.playlist().setSelectionIndexes({0});
    }

    // Returns titles in playlist order; removingAMissingFile compares them with file names, so it
    // relies on a loaded clip's title being its file name.
    QStringList playlistTitles(const KSTPlayerWindowController &window)
    {
        QStringList titles;
        for (const KSTMoviePtr &movie : window.playlist().items())
            titles << movie->title();
        return titles;
    }

private slots:
    void initTestCase()
    {
        // Runs once before every test; any failed QVERIFY here ends the whole run, since later
        // tests need these clips and tools.
        isolateSettings(m_folder);
        QVERIFY(useProbeOnlyTools(m_tools));
        KSTRecentlyOpenedMovie::registerArchiveClass();
        // As the application starts.
        KSTWindowCloseKeys::installOnApplication();
        for (const char *name : {"a.mkv", "b.mkv", "c.mp4"}) {
            const QString path = m_folder.filePath(QString::fromLatin1(name));
            // The clips must be real files, since loadedMovie and rig.load open them.
            QVERIFY(makeClip(path, 2));
            m_clips << QUrl::fromLocalFile(path);
        }
    }

    void init()
    {
        // The file is named after the function and the data tag, for example
        // "settings-closing-playing, Close.ini", so each row starts from fresh defaults.
        m_defaults = makeDefaults(m_folder.filePath(
            QStringLiteral("settings-%1-%2.ini").arg(QTest::currentTestFunction(), QTest::currentDataTag())));
        // Keeps a window that gets a remote device from connecting on its own; connectionWait
        // starts its session explicitly through setPlaying.
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
    }

    void cleanup()
    {
        // Deletes modal widgets until none is active. Deleting the top one can make the one below
        // it active, hence the loop. A leftover alert would otherwise be picked up by the next
        // test's activeAlert.
        while (QWidget *modal = QApplication::activeModalWidget())
            delete modal;
    }

    void closing_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("device");
        // "Esc" and "Ctrl+W" are sent as key sequences and any other value is clicked by its text;
        // the value is empty when no question is expected.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<QString>("informative");

        // When nothing is playing, closing goes through at once and no question is asked.
        QTest::newRow("not playing") << false << QStringLiteral("Living Room") << QString() << false << QString();
        QTest::newRow("playing, Close") << true << QStringLiteral("Living Room") << QStringLiteral("Close") << false
                                        << QStringLiteral("The current movie will stop playing on “Living Room”.");
        // The suppress box is ticked before Cancel; the setting is then stored, and the next close
        // goes through without asking.
        QTest::newRow("playing, Cancel with the box")
            << true << QStringLiteral("Living Room") << QStringLiteral("Cancel") << true
            << QStringLiteral("The current movie will stop playing on “Living Room”.");
        QTest::newRow("playing, Cancel") << true << QStringLiteral("Living Room") << QStringLiteral("Cancel") << false
                                         << QStringLiteral("The current movie will stop playing on “Living Room”.");
        // Without a remote device, the informative text leaves out a device name.
        QTest::newRow("playing without a device, Close") << true << QString() << QStringLiteral("Close") << false
                                                         << QStringLiteral("The current movie will stop playing.");
        // The keys that close a dialog answer Cancel.
        QTest::newRow("playing, Escape") << true << QStringLiteral("Living Room") << QStringLiteral("Esc") << false
                                         << QStringLiteral("The current movie will stop playing on “Living Room”.");
        QTest::newRow("playing, Ctrl+W") << true << QStringLiteral("Living Room") << QStringLiteral("Ctrl+W") << false
                                         << QStringLiteral("The current movie will stop playing on “Living Room”.");
    }

    void closing()
    {
        QFETCH(bool, playing);
        QFETCH(QString, device);
        QFETCH(QString, button);
        QFETCH(bool, suppress);
        QFETCH(QString, informative);
        WindowRig rig(*m_defaults);
        // A second window is shown first, so a window-modal alert differs visibly from an
        // application-modal one.
        WindowRig other(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        fill(window);
        if (!device.isEmpty())
            window.player().setRemoteDevice(TestDevice::create(device));
        window.player().setPlaying(playing);
        other.controller->showWindow();
        window.showWindow();
        // Counts windowWillClose; a count of zero after close() means the close was held back.
        QSignalSpy closing(&window, &KSTPlayerWindowController::windowWillClose);

        window.window()->close();
        if (!playing) {
            QCOMPARE(closing.size(), 1);
            QVERIFY(!QApplication::activeModalWidget());
            return;
        }
        QCOMPARE(closing.size(), 0);
        QVERIFY(window.window()->isVisible());
        // QTRY polls because the alert may only appear once the event loop has run.
        QTRY_VERIFY(activeAlert());
        QMessageBox *alert = activeAlert();
        QCOMPARE(alert->parentWidget(), window.window());
        QCOMPARE(alert->windowModality(), Qt::WindowModal); // the other window stays usable
        QCOMPARE(alert->text(), QStringLiteral("Are you sure you want to close the window?"));
        QCOMPARE(alert->informativeText(), informative);
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        QCOMPARE(buttonTexts(alert), (QStringList{"Close", "Cancel"}));
        QCOMPARE(alert->checkBox()->text(), QStringLiteral("Do not show this message again"));
        // A second close request while the question is up must not add another message box.
        window.window()->close(); // asked again while the question is up: still one question
        QCOMPARE(window.window()->findChildren<QMessageBox *>().size(), 1);

        // The box state must be set before answering, because the answer is what stores it, and
        // the setting is checked right after.
        alert->checkBox()->setChecked(suppress);
        if (button == QLatin1String("Esc") || button == QLatin1String("Ctrl+W"))
            QTest::keySequence(alert, QKeySequence(button));
        else
            clickButton(alert, button);
        // The setting follows the box for Cancel as well as for Close, as the "Cancel with the
        // box" row shows.
        QCOMPARE(m_defaults->boolValue(KSTUISettingsKeys::SuppressCloseWindowWhilePlayingAlert), suppress);
        if (button == QLatin1String("Close")) {
            QTRY_COMPARE(closing.size(), 1);
            // Closing while playing stops playback before the window goes away.
            QVERIFY(!window.player().isPlaying());
            QVERIFY(!window.window()->isVisible());
            return;
        }
        // Waits until the close confirmation has dropped its alert, so the close below starts a
        // fresh question instead of hitting the old one.
        QTRY_VERIFY(!partOf<KSTPlayerWindowCloseConfirmation>(window).alert());
        QCOMPARE(closing.size(), 0);
        QVERIFY(window.window()->isVisible());
        QVERIFY(window.player().isPlaying());
        window.window()->close();
        // With the suppression stored, the next close goes through at once; otherwise the question
        // is asked again.
        QCOMPARE(closing.size(), suppress ? 1 : 0);
        if (!suppress)
            QTRY_VERIFY(activeAlert());
    }

    void errorAlerts_data()
    {
        QTest::addColumn<QList<KSTError>>("errors");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QStringList>("buttons");

        // Builds a loading error with a fixed description and a file URL; for a single error, that
        // description becomes the informative text.
        const auto movie = [](QLatin1StringView domain, int code, const char *file) {
            return KSTError(domain, code, QStringLiteral("The loader's words.")).setUrl(QUrl::fromLocalFile(file));
        };
        // The rows offer Report… only for some domain and code pairs: loading code 2 and
        // properties code 3 have it, loading code 3 and properties code 1 do not.
        const QStringList report{"OK", "Report…"};
        QTest::newRow("unsupported video format") << QList<KSTError>{movie(KSTMovieLoadingErrorDomain, 2, "/m/a.mkv")}
                                                  << QStringLiteral("The movie “a.mkv” could not be opened.")
                                                  << QStringLiteral("The loader's words.") << report;
        QTest::newRow("unknown duration") << QList<KSTError>{movie(KSTMovieLoadingErrorDomain, 3, "/m/a.mkv")}
                                          << QStringLiteral("The movie “a.mkv” could not be opened.")
                                          << QStringLiteral("The loader's words.") << QStringList{"OK"};
        QTest::newRow("file cannot be opened")
            << QList<KSTError>{movie(KSTMediaPropertiesLoadingErrorDomain, 3, "/m/a.mkv")}
            << QStringLiteral("The movie “a.mkv” could not be opened.") << QStringLiteral("The loader's words.")
            << report;
        // The angle brackets in the file name check that the text is shown literally in plain-text
        // format, not read as markup.
        QTest::newRow("probing, another code")
            << QList<KSTError>{movie(KSTMediaPropertiesLoadingErrorDomain, 1, "/m/x<b>y.mp4")}
            << QStringLiteral("The movie “x<b>y.mp4” could not be opened.") << QStringLiteral("The loader's words.")
            << QStringList{"OK"};
        // Several errors give a generic text and one bullet per file name, each on its own line,
        // with no Report… button.
        QTest::newRow("three movies") << QList<KSTError>{movie(KSTMovieLoadingErrorDomain, 2, "/m/a.mkv"),
                                                         movie(KSTMediaPropertiesLoadingErrorDomain, 3, "/m/b.avi"),
                                                         movie(KSTMovieLoadingErrorDomain, 3, "/m/c.mp4")}
                                      << QStringLiteral("Some movies could not be opened.")
                                      << QStringLiteral("• a.mkv\n• b.avi\n• c.mp4") << QStringList{"OK"};
        // Without a URL, the text names no movie and the informative text is the error's
        // description.
        QTest::newRow("no URL") << QList<KSTError>{KSTError(KSTMovieLoadingErrorDomain, 2, QStringLiteral("Bad."))}
                                << QStringLiteral("The movie could not be opened.") << QStringLiteral("Bad.") << report;
        // In a list, an error without a URL is shown by its description instead of a file name.
        QTest::newRow("two, one without URL")
            << QList<KSTError>{movie(KSTMovieLoadingErrorDomain, 2, "/m/a.mkv"),
                               KSTError(KSTMovieLoadingErrorDomain, 2, QStringLiteral("Bad."))}
            << QStringLiteral("Some movies could not be opened.") << QStringLiteral("• a.mkv\n• Bad.")
            << QStringList{"OK"};
        // For the missing-file error, the error's own message is the main text and the removal
        // question is the informative text.
        QTest::newRow("missing file") << QList<KSTError>{missingFile(QUrl::fromLocalFile("/m/b.mkv"))}
                                      << QStringLiteral("The file “b.mkv” is no longer available.")
                                      << QStringLiteral("Do you want to remove this file from the playlist?")
                                      << QStringList{"Ignore", "Remove"};
        // Errors from other domains show their description and recovery suggestion unchanged.
        QTest::newRow("other domain") << QList<KSTError>{KSTError(
            KSTAirplaySessionErrorDomain, 2, QStringLiteral("Refused."), QStringLiteral("Try again."))}
                                      << QStringLiteral("Refused.") << QStringLiteral("Try again.")
                                      << QStringList{"OK"};
        // A file error with another code gets no removal question and no informative text.
        QTest::newRow("another file error")
            << QList<KSTError>{KSTError(KSTFileErrorDomain, KSTFileReadNoPermissionError, QStringLiteral("No."))}
            << QStringLiteral("No.") << QString() << QStringList{"OK"};
    }

    void errorAlerts()
    {
        QFETCH(QList<KSTError>, errors);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QFETCH(QStringList, buttons);
        RecordingAttempter application;
        WindowRig rig(*m_defaults);
        rig.environment.applicationRecoveryAttempter = &application;
        // The controller is rebuilt so that it is constructed after the attempter has been set in
        // the environment.
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        rig.controller->showWindow();
        rig.controller->presentLoadErrors(errors);
        QTRY_VERIFY(activeAlert());
        QMessageBox *alert = activeAlert();
        QCOMPARE(alert->parentWidget(), rig.controller->window());
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        QCOMPARE(alert->text(), text);
        QCOMPARE(alert->informativeText(), informative);
        QCOMPARE(buttonTexts(alert), buttons);
    }

    // The errors of a real load: a file deleted before it was opened.
    void loadingADeletedFile()
    {
        WindowRig rig(*m_defaults);
        rig.controller->showWindow();
        // The path was never created, so the real loader produces the missing-file case end to
        // end.
        QVERIFY(rig.load({QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("gone.mkv")))}));
        QTRY_VERIFY(activeAlert());
        QCOMPARE(activeAlert()->informativeText(),
                 QStringLiteral("Do you want to remove this file from the playlist?"));
        // Checks only that the name appears in the text; QVERIFY2 prints the actual text if it
        // fails.
        QVERIFY2(activeAlert()->text().contains(QStringLiteral("gone.mkv")), qPrintable(activeAlert()->text()));
        QCOMPARE(buttonTexts(activeAlert()), (QStringList{"Ignore", "Remove"}));
    }

    void reportGoesToTheApplication()
    {
        RecordingAttempter application;
        WindowRig rig(*m_defaults);
        rig.environment.applicationRecoveryAttempter = &application;
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        rig.controller->showWindow();
        const KSTError error =
            KSTError(KSTMovieLoadingErrorDomain, 2, QStringLiteral("x")).setUrl(QUrl::fromLocalFile("/m/a.mkv"));
        rig.controller->presentLoadErrors({error});
        QTRY_VERIFY(activeAlert());
        // Report… is option 1; the alert passes the error itself, with its domain, code and URL,
        // to the application's attempter.
        clickButton(activeAlert(), QStringLiteral("Report…"));
        QTRY_COMPARE(application.attempts.size(), 1);
        QCOMPARE(application.attempts.first().second, 1);
        QCOMPARE(application.attempts.first().first.domain(), QString(KSTMovieLoadingErrorDomain));
        QCOMPARE(application.attempts.first().first.code(), 2);
        QCOMPARE(application.attempts.first().first.url(), error.url());

        rig.controller->presentLoadErrors({error});
        QTRY_VERIFY(activeAlert());
        // OK is still passed on, as option 0, so the count goes from 1 to 2.
        clickButton(activeAlert(), QStringLiteral("OK"));
        QTRY_VERIFY(!activeAlert());
        // OK is option 0, which the application leaves alone.
        QCOMPARE(application.attempts.size(), 2);
        QCOMPARE(application.attempts.last().second, 0);

        // A window without the application's attempter offers no report.
        WindowRig bare(*m_defaults);
        bare.controller->showWindow();
        bare.controller->presentLoadErrors({error});
        // Waits for the alert that belongs to the bare window, since the first rig's window is
        // still open.
        QTRY_VERIFY(activeAlert() && activeAlert()->parentWidget() == bare.controller->window());
        QCOMPARE(buttonTexts(activeAlert()), QStringList{"OK"});
    }

    // One sheet at a time: the next waits until the one up has ended; none for an empty list.
    void sheetsOneAtATime()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        // An empty list must queue nothing; qWait(0) lets pending events run before the check.
        window.presentLoadErrors({});
        QTest::qWait(0);
        QVERIFY(!activeAlert());
        window.presentError(KSTError(KSTMoviePlayerError, 1, QStringLiteral("first")));
        window.presentError(KSTError(KSTMoviePlayerError, 1, QStringLiteral("second")));
        KSTMemoryKeyStore keys;
        KSTFairplayController fairplay(keys);
        // Two errors and a password sheet are queued; only the first is shown, and the other two
        // wait in the queue, giving a waiting count of 2.
        window.showPasswordWindowForDevice(
            std::make_shared<KSTAirplayDevice>(std::make_unique<FakeNetService>(), keys, fairplay), true);
        QTRY_VERIFY(activeAlert());
        QCOMPARE(activeAlert()->text(), QStringLiteral("first"));
        QCOMPARE(partOf<KSTWindowSheetQueue>(window).waitingCount(), 2);
        // Only one message box exists, so waiting sheets are not created until their turn comes.
        QCOMPARE(window.window()->findChildren<QMessageBox *>().size(), 1);
        clickButton(activeAlert(), QStringLiteral("OK"));
        QTRY_COMPARE(activeAlert() ? activeAlert()->text() : QString(), QStringLiteral("second"));
        clickButton(activeAlert(), QStringLiteral("OK"));
        // The password sheet comes last, after both alerts have ended, in the order the sheets
        // were queued.
        QTRY_VERIFY(passwordSheetOf(window) && QApplication::activeModalWidget() == passwordSheetOf(window));
        passwordSheetOf(window)->reject();
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void removingAMissingFile_data()
    {
        // What the error names: "history", "b", "current", "elsewhere", or "current b" (b's file, which the
        // playlist holds twice, the later copy current).
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("playlist");
        QTest::addColumn<int>("history");

        const QStringList all{"a.mkv", "b.mkv", "c.mp4"};
        // The error carries the history entry in its user info, so Remove drops that entry
        // (history 2 to 1) and leaves the playlist alone.
        QTest::newRow("history entry") << QStringLiteral("history") << QStringLiteral("Remove") << all << 1;
        // Removing b takes it out of the playlist, while the history keeps both entries.
        QTest::newRow("vanished playlist file, not the current movie")
            << QStringLiteral("b") << QStringLiteral("Remove") << QStringList{"a.mkv", "c.mp4"} << 2;
        // The playlist holds b twice, with the copy at index 3 current; Remove takes only that
        // copy, so the titles still read a, b, c.
        QTest::newRow("the current movie's file, listed twice: the current copy")
            << QStringLiteral("current b") << QStringLiteral("Remove") << all << 2;
        // With no URL, Remove acts on the current movie, which is a.mkv.
        QTest::newRow("no URL: the current movie")
            << QStringLiteral("current") << QStringLiteral("Remove") << QStringList{"b.mkv", "c.mp4"} << 2;
        // A URL that no playlist item has removes nothing.
        QTest::newRow("a file not in the playlist")
            << QStringLiteral("elsewhere") << QStringLiteral("Remove") << all << 2;
        // Ignore, Escape and Ctrl+W each leave both the playlist and the history unchanged.
        QTest::newRow("Ignore") << QStringLiteral("b") << QStringLiteral("Ignore") << all << 2;
        QTest::newRow("Escape") << QStringLiteral("b") << QStringLiteral("Escape") << all << 2;
        QTest::newRow("Ctrl+W") << QStringLiteral("b") << QStringLiteral("Ctrl+W") << all << 2;
    }

    void removingAMissingFile()
    {
        QFETCH(QString, names);
        QFETCH(QString, button);
        QFETCH(QStringList, playlist);
        QFETCH(int, history);
        // A copy of the clips of its own, since b goes away.
        QTemporaryDir folder;
        QList<KSTMoviePtr> movies;
        for (const QUrl &clip : std::as_const(m_clips)) {
            const QString path = folder.filePath(clip.fileName());
            QVERIFY(QFile::copy(clip.toLocalFile(), path));
            movies << loadedMovie(path);
        }
        const bool twice = names == QLatin1String("current b");
        // Appends a second movie for b's path at index 3.
        if (twice)
            movies << loadedMovie(movies.at(1)->urlReference()->url().toLocalFile());
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        window.playlist().insertItems(movies, 0);
        window.playlist().setSelectionIndexes({twice ? 3 : 0});
        const KSTMoviePtr current = window.player().movie();
        // Adds a and b to the history, so it holds two entries; the history row then attaches
        // entry 1 to the error.
        for (const KSTMoviePtr &movie : movies.mid(0, 2))
            window.playlist().addItemToHistory(movie);
        const KSTRecentlyOpenedMoviePtr entry = window.playlist().playlistHistory()->items().at(1);
        // b's URL is taken before the file is deleted, because the wait below expects the movie's
        // URL to become empty.
        const QUrl bURL = movies.at(1)->urlReference()->url();
        QVERIFY(QFile::remove(bURL.toLocalFile()));
        // Waits until the movie has noticed its file is gone, so the window sees a truly missing
        // file.
        QTRY_VERIFY(movies.at(1)->urlReference()->url().isEmpty());

        // "b" and "current b" use b's real URL, "elsewhere" uses a path that is not in the
        // playlist, and the rest use no URL.
        KSTError error = missingFile(names.endsWith(QLatin1String("b"))        ? bURL
                                         : names == QLatin1String("elsewhere") ? QUrl::fromLocalFile("/m/b.mkv")
                                                                               : QUrl());
        if (names == QLatin1String("history"))
            error.setUserInfoValue(KSTRecentlyOpenedMovie::ErrorKey, QVariant::fromValue(entry));
        window.presentError(error);
        QTRY_VERIFY(activeAlert());
        if (button == QLatin1String("Escape"))
            QTest::keyClick(activeAlert(), Qt::Key_Escape);
        else if (button == QLatin1String("Ctrl+W"))
            QTest::keySequence(activeAlert(), QKeySequence(Qt::CTRL | Qt::Key_W));
        else
            clickButton(activeAlert(), button);
        QTRY_VERIFY(!activeAlert());
        QCOMPARE(playlistTitles(window), playlist);
        QCOMPARE(window.playlist().playlistHistory()->items().size(), history);
        if (names == QLatin1String("history"))
            QVERIFY(!window.playlist().playlistHistory()->items().contains(entry));
        // With two copies, the current copy goes and the original b at index 1 stays.
        if (twice) {
            QVERIFY(!window.playlist().items().contains(current));
            QCOMPARE(window.playlist().items().at(1), movies.at(1));
        } else if (names != QLatin1String("current")) {
            QCOMPARE(window.player().movie(), current);
        }
    }

    void updateHint_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("srcvers"); // empty: the record has none
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("informative");

        // The hint names the device, which the rig sets up as "Living Room".
        const QString hint = QStringLiteral("Please update the software on “Living Room” and try again.");
        const QString session(KSTAirplaySessionErrorDomain);
        const QString own = QStringLiteral("Its own suggestion.");
        // The rows expect the hint for srcvers up to 160.0, for an absent value and for one that
        // is not a number, and the error's own suggestion from 160.1 up.
        QTest::newRow("150.0") << "airplay" << QByteArray("150.0") << session << hint;
        QTest::newRow("absent") << "airplay" << QByteArray() << session << hint;
        QTest::newRow("abc") << "airplay" << QByteArray("abc") << session << hint;
        QTest::newRow("160.0") << "airplay" << QByteArray("160.0") << session << hint;
        QTest::newRow("160.1") << "airplay" << QByteArray("160.1") << session << own;
        QTest::newRow("220.68") << "airplay" << QByteArray("220.68") << session << own;
        QTest::newRow("377.40.00") << "airplay" << QByteArray("377.40.00") << session << own;
        // A Chromecast device gets the error's own suggestion even with a low srcvers.
        QTest::newRow("Chromecast, 150.0") << "chromecast" << QByteArray("150.0") << session << own;
        // An error outside the session domain gets no hint, and its informative text is the
        // description.
        QTest::newRow("movie loading, 150.0") << "airplay" << QByteArray("150.0") << QString(KSTMovieLoadingErrorDomain)
                                              << QStringLiteral("Playback failed.");
    }

    void updateHint()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, srcvers);
        QFETCH(QString, domain);
        QFETCH(QString, informative);
        KSTMemoryKeyStore keys;
        KSTFairplayController fairplay(keys);
        const QByteArray record =
            TestDevice::txtRecord(srcvers.isEmpty() ? QMap<QByteArray, QByteArray>{{"model", "AppleTV3,2"}}
                                                    : QMap<QByteArray, QByteArray>{{"srcvers", srcvers}});
        std::shared_ptr<KSTRemoteDevice> device;
        if (kind == QLatin1String("airplay")) {
            auto service = std::make_unique<FakeNetService>(QStringLiteral("Living Room"));
            FakeNetService *fake = service.get();
            device = std::make_shared<KSTAirplayDevice>(std::move(service), keys, fairplay);
            // The record is reported after the device exists so the device picks it up; the QTRY
            // below waits until its attributes are set.
            fake->reportTXTRecord(record);
        } else {
            auto service =
                std::make_unique<FakeNetService>(QStringLiteral("Living Room"), QStringLiteral("_googlecast._tcp."));
            FakeNetService *fake = service.get();
            device = std::make_shared<KSTChromecastDevice>(std::move(service));
            fake->reportTXTRecord(record);
        }
        QTRY_VERIFY(device->attributes());
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        window.player().setRemoteDevice(device);
        // Calls the failure callback directly, as if the player had failed while this device was
        // set.
        window.moviePlayerDidFailWithError(
            window.player(),
            KSTError(domain, 1, QStringLiteral("Playback failed."), QStringLiteral("Its own suggestion."))
                .setUrl(QUrl::fromLocalFile("/m/a.mkv")));
        QTRY_VERIFY(activeAlert());
        QCOMPARE(activeAlert()->informativeText(), informative);
    }

    // The password or code sheet: one at a time, what the instruction says, the remember box.
    void passwordSheetTexts()
    {
        KSTMemoryKeyStore keys;
        KSTFairplayController fairplay(keys);
        auto device = std::make_shared<KSTAirplayDevice>(
            std::make_unique<FakeNetService>(QStringLiteral("Living Room")), keys, fairplay);
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        fill(window);
        window.player().setRemoteDevice(device);
        window.showPasswordWindowForDevice(device, true);
        QTRY_VERIFY(QApplication::activeModalWidget() == passwordSheetOf(window));
        QCOMPARE(passwordSheetOf(window)->instructionLabel()->text(),
                 QStringLiteral("The device “Living Room” requires a password."));
        // Plain text, because the device's name comes from the network.
        QCOMPARE(passwordSheetOf(window)->instructionLabel()->textFormat(), Qt::PlainText);
        passwordSheetOf(window)->reject();
        QTRY_VERIFY(!passwordSheetOf(window));

        // Once a password is set, the next request says the password was wrong and shows the
        // remember box.
        device->setPassword(QStringLiteral("old"), false);
        window.showPasswordWindowForDevice(device, true);
        QTRY_VERIFY(QApplication::activeModalWidget() == passwordSheetOf(window));
        QCOMPARE(passwordSheetOf(window)->instructionLabel()->text(),
                 QStringLiteral("The password entered for the device “Living Room” was incorrect. Please try again."));
        QVERIFY(!passwordSheetOf(window)->rememberPasswordField()->isHidden());
        // Ctrl+W is a Cancel, as Escape is: the sheet goes and the device keeps what it had.
        passwordSheetOf(window)->passwordField()->setText(QStringLiteral("new"));
        // Sent to the field, so Ctrl+W has to reach the sheet through the installed close keys.
        QTest::keySequence(passwordSheetOf(window)->passwordField(), QKeySequence(Qt::CTRL | Qt::Key_W));
        QTRY_VERIFY(!passwordSheetOf(window));
        // The typed "new" is thrown away, because cancelling does not store it.
        QCOMPARE(device->password().value_or(QString()), QStringLiteral("old"));
    }

    // The wait for the receiver's first fetch, shortened: the sheet, its buttons, once per wait.
    void connectionWait()
    {
        URLRecorder desktop;
        // Catches link opening for both schemes, so the help button opens no browser and only
        // fills desktop.opened.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktop, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &desktop, "open");
        WindowRig rig(*m_defaults);
        // A 100 ms soft time-out, so the sheet comes up quickly; the controller is rebuilt so that
        // it is constructed with it.
        rig.environment.videoStreamConnectionSoftTimeout = std::chrono::milliseconds(100);
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        KSTPlayerWindowController &window = *rig.controller;
        KSTVideoStreamConnectionSoftTimeout &wait = partOf<KSTVideoStreamConnectionSoftTimeout>(window);
        window.showWindow();
        fill(window);
        const auto device = TestDevice::create(QStringLiteral("Living Room"));
        device->resolveNow();
        window.player().setRemoteDevice(device);
        window.player().setPlaying(true);
        QTRY_VERIFY(device->lastSession());
        const auto session = device->lastSession();
        QVERIFY(!wait.isWaiting()); // connecting is not yet waiting for the fetch
        // Reporting the connection moves the player to starting the video stream, which begins the
        // wait.
        session->reportConnected();
        QVERIFY(window.player().isStartingVideoStream());

        // The sheet appears once the 100 ms time-out has passed.
        QTRY_VERIFY(wait.progressDialogController());
        KSTProgressDialogController *sheet = wait.progressDialogController();
        QTRY_VERIFY(sheet->isSheetOf(window.window()));
        QCOMPARE(sheet->activityLabel()->text(), QStringLiteral("Waiting for connection from “Living Room”…"));
        QCOMPARE(sheet->activityLabel()->textFormat(), Qt::PlainText); // a receiver names itself
        QVERIFY(sheet->stopButton()->isVisible() && sheet->helpButton()->isVisible());
        // Help opens exactly one URL through the desktop handler, and the sheet stays up
        // afterwards.
        sheet->helpButton()->click();
        QCOMPARE(desktop.opened,
                 (QList<QUrl>{QUrl(QStringLiteral("https://www.norva.com/help/soft-connection-timeout"))}));
        QVERIFY(sheet->isSheetOf(window.window()));

        // The sheet taken down by hand: not again in this wait.
        sheet->window()->reject();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Waiting 500 ms, five time-outs, shows that the dismissed sheet is not brought back
        // during the same wait.
        QTest::qWait(500);
        QVERIFY(!QApplication::activeModalWidget());

        // The fetch came: the wait ends; a new one shows the sheet again, and Stop stops the player.
        session->moveTo(KSTRemoteSession::State::Playing);
        QVERIFY(!wait.isWaiting());
        QVERIFY(!wait.progressDialogController());
        // Going back to Loading starts a new wait, and its sheet shows again even though the
        // earlier one was dismissed.
        session->moveTo(KSTRemoteSession::State::Loading);
        QTRY_VERIFY(wait.progressDialogController() && wait.progressDialogController()->isSheetOf(window.window()));
        session->moveTo(KSTRemoteSession::State::Playing);
        QVERIFY(!wait.progressDialogController());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        session->moveTo(KSTRemoteSession::State::Loading);
        QTRY_VERIFY(wait.progressDialogController() && wait.progressDialogController()->isSheetOf(window.window()));
        // Stop both stops the player and ends the wait.
        wait.progressDialogController()->stopButton()->click();
        QVERIFY(!window.player().isPlaying());
        QVERIFY(!wait.progressDialogController());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Removes the handlers so that later tests open URLs normally.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // A waiting sheet behind another sheet, for a player without a device, ended before its turn: never shown.
    void waitingSheetEndedBeforeItsTurn()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        KSTVideoStreamConnectionSoftTimeout &wait = partOf<KSTVideoStreamConnectionSoftTimeout>(window);
        window.showWindow();
        window.presentError(KSTError(KSTMoviePlayerError, 1, QStringLiteral("first")));
        QTRY_VERIFY(activeAlert());
        // Calls the time-out directly, with no timer and no device, so the wording names "the
        // receiver".
        wait.videoStreamConnectionDidSoftTimeout();
        QVERIFY(wait.progressDialogController());
        QCOMPARE(wait.progressDialogController()->activityDescription(),
                 QStringLiteral("Waiting for connection from the receiver…"));
        // The waiting sheet is queued behind the error alert that is already up.
        QCOMPARE(partOf<KSTWindowSheetQueue>(window).waitingCount(), 1);
        // Stopping the wait takes its sheet out of the queue, so ending the alert brings up
        // nothing.
        wait.stopSoftTimeoutDialog();
        QCOMPARE(partOf<KSTWindowSheetQueue>(window).waitingCount(), 0);
        clickButton(activeAlert(), QStringLiteral("OK"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Gives the queue time to show anything it still held.
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A wait that ends before the time-out shows nothing.
    void connectionBeforeTheTimeOut()
    {
        WindowRig rig(*m_defaults);
        // A 300 ms time-out; the 600 ms wait below is twice that.
        rig.environment.videoStreamConnectionSoftTimeout = std::chrono::milliseconds(300);
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        fill(window);
        const auto device = TestDevice::create(QStringLiteral("Living Room"));
        device->resolveNow();
        window.player().setRemoteDevice(device);
        window.player().setPlaying(true);
        QTRY_VERIFY(device->lastSession());
        device->lastSession()->reportConnected();
        QVERIFY(partOf<KSTVideoStreamConnectionSoftTimeout>(window).isWaiting());
        // The fetch arrives before the time-out, which ends the wait, so no sheet is created.
        device->lastSession()->moveTo(KSTRemoteSession::State::Playing);
        QVERIFY(!partOf<KSTVideoStreamConnectionSoftTimeout>(window).isWaiting());
        QTest::qWait(600);
        QVERIFY(!partOf<KSTVideoStreamConnectionSoftTimeout>(window).progressDialogController());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

// QTEST_MAIN creates the QApplication that the widgets and the installed close keys need.
QTEST_MAIN(TestPlayerWindowAlerts)
#include "tst_player_window_alerts.moc"
