/*
 * Qt Test cases for the preferences window controller and the About window controller, driven
 * through real key presses, mouse clicks, the accessibility interface and writes to the user
 * defaults. Before each test function runs, init() gives each test function and data row its own
 * settings file, so one row's writes never reach another, and cleanup() clears any system-language
 * override a row set. makePreferences() builds a controller over those defaults with a
 * hardware-encoder question that always gives one fixed answer; hardwareEncoding() builds its own
 * controller to script a series of answers. Two helpers back the checks: SwappingTranslator
 * reorders the About window's version format, and focusRinged() inspects the focus ring's
 * placement and colour in a grab of the window.
 */
#include "../support/ClosingKeys.h"
#include "PlayerTestSupport.h"
#include "app/KSTAboutWindowController.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTPreferencesWindowController.h"
#include "app/KSTUpdateChecker.h"
#include "app/KSTVersionHistory.h"
#include "command/KSTFFMPEGTaskFactory.h"
#include "media/KSTAudioTrackSelectionController.h"
#include "media/KSTMediaSettingsKeys.h"
#include "media/KSTPreferredLanguages.h"
#include "media/KSTSubtitlesTrackSelectionController.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTDarkAppearance.h"
#include "ui/KSTDarkStyle.h"
#include "ui/KSTFocusRing.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace PlayerTestSupport;

namespace {

// A translation that swaps the About window's version and build.
class SwappingTranslator final : public QTranslator
{
public:
    // Reports itself non-empty, because it loads no file and all of its text comes from
    // translate() below.
    bool isEmpty() const override { return false; }
    // Gives a translation for one string only; for every other string it returns a null QString,
    // which Qt treats as untranslated, so the source text is used.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Both the context and the source must match exactly, so other "%1 (%2)" strings elsewhere
        // stay as written.
        if (qstrcmp(context, "KSTAboutWindowController") == 0 && qstrcmp(sourceText, "%1 (%2)") == 0)
            return QStringLiteral("%2 – %1");
        return {};
    }
};

// The focused control of the window is ringed in the accent colour, outside its edges.
bool focusRinged(QMainWindow &window)
{
    // Fails at once when nothing has focus, the window has no ring, the ring is hidden, or the
    // ring follows a different widget.
    QWidget *focus = QApplication::focusWidget();
    const auto *ring = window.findChild<KSTFocusRing *>();
    if (!focus || !ring || !ring->isVisible() || ring->target() != focus)
        return false;
    // The ring's geometry is compared in the window's coordinates, the same space the focused
    // widget's rectangle is mapped into below.
    const QRect around = ring->geometry();
    // The whole focused control must lie inside the ring, so the ring is drawn outside the
    // control's edges.
    if (!around.contains(QRect(focus->mapTo(&window, QPoint(0, 0)), focus->size())))
        return false;
    // Samples one pixel just inside the ring's left edge, at its vertical centre, from a fresh
    // grab of the whole window; the colour must equal the accent edge colour exactly.
    return window.grab().toImage().pixelColor(around.left() + 1, around.center().y()) == KSTDarkStyle::focusEdgeColor();
}

using Answers = QList<int>; // what the hardware encoder question answers, in turn: -1 not known yet, 0 no, 1 yes

} // namespace

// The preferences window and the About window.
class TestPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Replaced by init() before every test function and data row, so each controller reads a fresh
    // settings file.
    std::unique_ptr<KSTUserDefaults> m_defaults;

    // The lambda captures the answer by value, so every time the controller asks it gets the same
    // result; passing std::nullopt makes every answer "not known yet".
    std::unique_ptr<KSTPreferencesWindowController> makePreferences(std::optional<bool> hardwareEncoder = true)
    {
        return std::make_unique<KSTPreferencesWindowController>(*m_defaults,
                                                                [hardwareEncoder] { return hardwareEncoder; });
    }

private slots:
    // Runs once before all tests; the temporary folder must exist before settings are pointed into
    // it.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        isolateSettings(m_folder);
        // As the application starts.
        KSTDarkAppearance::applyToApplication();
        // Installed once for the whole application; closingKeys and escapeWithAListOpen expect
        // Escape and Ctrl+W to close the window through it.
        KSTWindowCloseKeys::installOnApplication();
    }

    // Runs after every test function, so a language list set by one row of
    // languagePopUpsFollowTheSystem doesn't carry into later tests.
    void cleanup() { KSTPreferredLanguages::setPreferredLanguagesForTesting(std::nullopt); }

    void init()
    {
        // The file is named "<test function>-<data tag>.ini", for example
        // "checkBoxes-KSTEnableMediaKeys.ini", so each row gets a file of its own in the temporary
        // folder.
        m_defaults = makeDefaults(m_folder.filePath(
            QStringLiteral("%1-%2.ini")
                .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()))));
    }

    // Each row pairs a pane's enum value, stored as int for the table, with the label it must
    // show.
    void paneLabels_data()
    {
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("label");
        QTest::newRow("General") << int(KSTPreferencesWindowController::General) << "General";
        QTest::newRow("Video") << int(KSTPreferencesWindowController::Video) << "Video";
        QTest::newRow("Audio") << int(KSTPreferencesWindowController::Audio) << "Audio";
        QTest::newRow("Subtitles") << int(KSTPreferencesWindowController::Subtitles) << "Subtitles";
        QTest::newRow("Advanced") << int(KSTPreferencesWindowController::Advanced) << "Advanced";
    }

    // The toolbar's items carry the labels; the window's title is the shown pane's label, unchanged.
    void paneLabels()
    {
        QFETCH(int, pane);
        QFETCH(QString, label);
        auto preferences = makePreferences();
        const auto which = KSTPreferencesWindowController::Pane(pane);
        QCOMPARE(preferences->toolbarItem(which)->text(), label);
        // Triggering the toolbar action is what switches the pane; the next checks confirm the
        // title, the selection, the central widget and the checked item all follow it.
        preferences->toolbarItem(which)->trigger();
        QCOMPARE(preferences->window()->windowTitle(), label);
        QCOMPARE(preferences->selectedPane(), which);
        QCOMPARE(preferences->window()->centralWidget(), preferences->paneView(which));
        QVERIFY(preferences->toolbarItem(which)->isChecked());
    }

    // Escape and Ctrl+W close the window, as they close the desktop's other preference windows.
    void closingKeys_data() { KSTClosingKeys::addRows(); }

    // The "keys" column comes from the shared closing-key rows.
    void closingKeys()
    {
        QFETCH(QKeySequence, keys);
        auto preferences = makePreferences();
        QMainWindow *window = preferences->window();
        preferences->showWindow();
        // The window must be active, or the key sequence would not reach it.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, keys);
        // Polled, because the close may go through queued events.
        QTRY_VERIFY(!window->isVisible());
    }

    void escapeWithAListOpen_data()
    {
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("popUp");
        QTest::newRow("System log level") << int(KSTPreferencesWindowController::Advanced) << "log level";
        QTest::newRow("audio language") << int(KSTPreferencesWindowController::Audio) << "audio";
        QTest::newRow("subtitle language") << int(KSTPreferencesWindowController::Subtitles) << "subtitles";
    }

    // Escape closes only what is open on top: the pop-up's list first, the window with the next one.
    void escapeWithAListOpen()
    {
        QFETCH(int, pane);
        QFETCH(QString, popUp);
        auto preferences = makePreferences();
        QMainWindow *window = preferences->window();
        preferences->toolbarItem(KSTPreferencesWindowController::Pane(pane))->trigger();
        preferences->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Picks the pop-up by the row's name; any name other than "log level" or "audio" selects
        // the subtitles pop-up.
        QComboBox *button = popUp == QLatin1String("log level") ? preferences->logLevelPopUpButton()
            : popUp == QLatin1String("audio")                   ? preferences->audioLanguagePopUpButton()
                                                                : preferences->subtitlesLanguagePopUpButton();
        // Remembered so that Escape can be shown to leave the selection unchanged.
        const QString chosen = button->currentText();
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->view()->isVisible());
        // While the list is open, the application's active pop-up is the list's container, not the
        // window.
        QTRY_VERIFY(QApplication::activePopupWidget());

        // Where a user's key goes while the list is open: the list.
        QWidget *list = QApplication::activePopupWidget();
        // The key goes where a user's key would: the pop-up's focused widget, or the pop-up itself
        // when nothing inside has focus.
        QTest::keyClick(list->focusWidget() ? list->focusWidget() : list, Qt::Key_Escape);
        QTRY_VERIFY(!button->view()->isVisible());
        // Lets any close that the first Escape queued run, so the window check below would catch
        // an Escape that reached the window too.
        QCoreApplication::processEvents();
        QVERIFY(window->isVisible());
        QCOMPARE(button->currentText(), chosen);

        QVERIFY(QTest::qWaitForWindowActive(window));
        // The second Escape goes to whatever now has focus in the window, and this one must close
        // it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    void popUpsNamedByTheirLabels_data()
    {
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("popUp");
        QTest::addColumn<QString>("name");
        QTest::newRow("audio language") << int(KSTPreferencesWindowController::Audio) << "audio"
                                        << "Preferred audio language";
        QTest::newRow("subtitle language") << int(KSTPreferencesWindowController::Subtitles) << "subtitles"
                                           << "Preferred subtitle language";
        QTest::newRow("log level") << int(KSTPreferencesWindowController::Advanced) << "log level"
                                   << "System log level";
    }

    // A screen reader names each pop-up by its label, not by the item it shows, hears that item as its value,
    // and opens and closes its list with its press action.
    void popUpsNamedByTheirLabels()
    {
        QFETCH(int, pane);
        QFETCH(QString, popUp);
        QFETCH(QString, name);
        auto preferences = makePreferences();
        QMainWindow *window = preferences->window();
        preferences->toolbarItem(KSTPreferencesWindowController::Pane(pane))->trigger();
        preferences->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QComboBox *button = popUp == QLatin1String("log level") ? preferences->logLevelPopUpButton()
            : popUp == QLatin1String("audio")                   ? preferences->audioLanguagePopUpButton()
                                                                : preferences->subtitlesLanguagePopUpButton();
        // Selecting the last item makes the value checked below a chosen item rather than the one
        // shown at start.
        button->setCurrentIndex(button->count() - 1);
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(button);
        QVERIFY(reader);
        QCOMPARE(reader->role(), QAccessible::ComboBox);
        QCOMPARE(reader->text(QAccessible::Name), name);
        QCOMPARE(reader->text(QAccessible::Value), button->currentText());
        // The list starts closed; the press action below must flip this to expanded.
        QVERIFY(reader->state().collapsed);
        // The label the user sees says the same.
        bool labelled = false;
        for (const QLabel *label : window->findChildren<QLabel *>())
            labelled = labelled || (label->buddy() == button && label->text() == name + u':');
        QVERIFY(labelled);

        QAccessibleActionInterface *actions = reader->actionInterface();
        QVERIFY(actions);
        // One press opens the list; the second press below closes it again.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(button->view()->isVisible());
        QVERIFY(reader->state().expanded);
        // While open, the pop-up exposes a single child, the list, and that list has items of its
        // own.
        QCOMPARE(reader->childCount(), 1);
        QCOMPARE(reader->child(0)->childCount() > 0, true);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(!button->view()->isVisible());
    }

    // General first; the pane shown last again after closing; the window's top edge stays when panes change.
    void paneSwitching()
    {
        auto preferences = makePreferences();
        QMainWindow *window = preferences->window();
        QCOMPARE(preferences->selectedPane(), KSTPreferencesWindowController::General);
        QCOMPARE(window->windowTitle(), QStringLiteral("General"));
        preferences->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Moved down 40 pixels so a change of height could show if the top edge moved; polled
        // because the window system applies moves asynchronously.
        window->move(window->x(), window->y() + 40);
        QTRY_COMPARE(window->pos().y() >= 40, true);
        const QRect general = window->geometry();

        // The pane already shown: nothing moves.
        preferences->toolbarItem(KSTPreferencesWindowController::General)->trigger();
        // Triggering the pane already shown must not resize or move the window at all.
        QCOMPARE(window->geometry(), general);

        // General is taller than Video: the bottom edge comes up, the top stays.
        const int delta = preferences->paneView(KSTPreferencesWindowController::Video)->sizeHint().height()
            - preferences->paneView(KSTPreferencesWindowController::General)->sizeHint().height();
        QVERIFY(delta < 0);
        preferences->toolbarItem(KSTPreferencesWindowController::Video)->trigger();
        QTRY_COMPARE(window->geometry().height(), general.height() + delta);
        QCOMPARE(window->geometry().top(), general.top());
        QCOMPARE(window->geometry().left(), general.left());
        QCOMPARE(window->geometry().width(), general.width());
        // And back down again.
        preferences->toolbarItem(KSTPreferencesWindowController::General)->trigger();
        QTRY_COMPARE(window->geometry().height(), general.height());
        QCOMPARE(window->geometry().top(), general.top());

        // Audio is chosen and the window closed, so reopening must show Audio rather than General.
        preferences->toolbarItem(KSTPreferencesWindowController::Audio)->trigger();
        window->close();
        preferences->showWindow();
        QCOMPARE(preferences->selectedPane(), KSTPreferencesWindowController::Audio);
        QCOMPARE(window->windowTitle(),
                 KSTPreferencesWindowController::paneLabel(KSTPreferencesWindowController::Audio));
    }

    // Pane order, as the rows show it: General, Video, Audio, Subtitles, Advanced; Ctrl+Tab from
    // the last wraps to the first, and Ctrl+Shift+Tab from the first wraps to the last.
    void keysSwitchPanes_data()
    {
        using P = KSTPreferencesWindowController;
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("to");
        // Modifiers are stored as int in the table and turned back into flags when the key is
        // sent.
        const int control = Qt::ControlModifier;
        const int controlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("Ctrl+Tab") << int(P::General) << int(Qt::Key_Tab) << control << int(P::Video);
        QTest::newRow("Ctrl+Page Down") << int(P::Video) << int(Qt::Key_PageDown) << control << int(P::Audio);
        QTest::newRow("Ctrl+Tab wraps") << int(P::Advanced) << int(Qt::Key_Tab) << control << int(P::General);
        // X delivers Shift+Tab as Backtab.
        QTest::newRow("Ctrl+Shift+Tab") << int(P::Subtitles) << int(Qt::Key_Backtab) << controlShift << int(P::Audio);
        QTest::newRow("Ctrl+Shift+Tab wraps")
            << int(P::General) << int(Qt::Key_Backtab) << controlShift << int(P::Advanced);
        QTest::newRow("Ctrl+Page Up") << int(P::Audio) << int(Qt::Key_PageUp) << control << int(P::Video);
    }

    // The desktop's keys of tabbed dialogs show the next or previous pane from wherever the focus is in the pane;
    // the focus then lies on the shown pane's button, ringed.
    void keysSwitchPanes()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, to);
        auto preferences = makePreferences();
        QMainWindow *window = preferences->window();
        preferences->toolbarItem(KSTPreferencesWindowController::Pane(from))->trigger();
        preferences->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Into the pane's first control.
        QToolButton *button = preferences->toolbarButton(KSTPreferencesWindowController::Pane(from));
        // Focus starts on the pane's toolbar button, and one Tab moves it into the pane; the check
        // below makes sure the switching key comes from inside the pane, not from the toolbar.
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Tab);
        QVERIFY(preferences->paneView(KSTPreferencesWindowController::Pane(from))
                    ->isAncestorOf(QApplication::focusWidget()));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const auto pane = KSTPreferencesWindowController::Pane(to);
        QCOMPARE(preferences->selectedPane(), pane);
        QCOMPARE(window->centralWidget(), preferences->paneView(pane));
        QCOMPARE(window->windowTitle(), KSTPreferencesWindowController::paneLabel(pane));
        // Polled, because focus may move to the new pane's button only after the switch has been
        // processed.
        QTRY_COMPARE(QApplication::focusWidget(), preferences->toolbarButton(pane));
        QVERIFY(focusRinged(*window));
    }

    void tabGoesRound_data()
    {
        QTest::addColumn<int>("pane");
        // One row per pane, from 0 to PaneCount - 1, each named by that pane's label.
        for (int pane = 0; pane < KSTPreferencesWindowController::PaneCount; ++pane)
            QTest::addRow(
                "%s", qPrintable(KSTPreferencesWindowController::paneLabel(KSTPreferencesWindowController::Pane(pane))))
                << pane;
    }

    // Tab goes round the shown pane's button and every control of the pane, each ringed while it has the focus;
    // the other panes' buttons are no stops of their own: the arrows on the button move between the panes.
    void tabGoesRound()
    {
        QFETCH(int, pane);
        const auto shown = KSTPreferencesWindowController::Pane(pane);
        auto preferences = makePreferences();
        QMainWindow *window = preferences->window();
        preferences->toolbarItem(shown)->trigger();
        preferences->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Expected stops: the shown pane's toolbar button, then every check box and combo box in
        // the pane in findChildren order; labels and other widgets are not stops, and the other
        // panes' buttons are left out.
        QList<QWidget *> expected{preferences->toolbarButton(shown)};
        for (QWidget *control : preferences->paneView(shown)->findChildren<QWidget *>())
            if (qobject_cast<QCheckBox *>(control) || qobject_cast<QComboBox *>(control))
                expected << control;
        preferences->toolbarButton(shown)->setFocus(Qt::TabFocusReason);

        QList<QWidget *> reached;
        // Takes exactly one Tab per expected stop and records the focus before each, checking the
        // ring every time; after the last Tab, focus must have wrapped back to the button.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            reached << QApplication::focusWidget();
            QVERIFY2(focusRinged(*window), reached.last()->metaObject()->className());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(reached, expected);
        QCOMPARE(QApplication::focusWidget(), expected.first());

        // Wraps at the end: for the last pane, index PaneCount - 1, the modulo gives 0, the first
        // pane.
        const auto next = KSTPreferencesWindowController::Pane((pane + 1) % KSTPreferencesWindowController::PaneCount);
        // The arrow keys on a pane's button switch panes and carry the focus to the new pane's
        // button; Left undoes Right.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(preferences->selectedPane(), next);
        QCOMPARE(QApplication::focusWidget(), preferences->toolbarButton(next));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(preferences->selectedPane(), shown);
        QCOMPARE(QApplication::focusWidget(), preferences->toolbarButton(shown));
    }

    // Empty and offered codes must select a matching item; codes that no item offers must leave
    // the pop-up with nothing selected.
    void languagePopUps_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("selected");
        const QString audio = KSTMediaSettingsKeys::AudioTrackSelectionLanguage;
        const QString subtitles = KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale;
        QTest::newRow("audio, no preference") << audio << "" << true;
        QTest::newRow("audio, built-in") << audio << "fr" << true;
        QTest::newRow("audio, not offered") << audio << "tlh" << false;
        QTest::newRow("subtitles, any") << subtitles << "" << true;
        QTest::newRow("subtitles, script") << subtitles << "zh-Hant" << true;
        QTest::newRow("subtitles, not offered") << subtitles << "xx-YY" << false;
    }

    // The pop-ups show the stored language, none when no item offers it, and write the chosen one.
    void languagePopUps()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, selected);
        // Written before the controller is built, so the pop-up shows it from the start.
        m_defaults->setValue(key, stored);
        auto preferences = makePreferences();
        QComboBox *popUp = key == KSTMediaSettingsKeys::AudioTrackSelectionLanguage
            ? preferences->audioLanguagePopUpButton()
            : preferences->subtitlesLanguagePopUpButton();
        // A currentIndex of -1 means nothing is selected, which is the expected result for codes
        // no item offers.
        QCOMPARE(popUp->currentIndex() >= 0, selected);
        if (selected)
            QCOMPARE(popUp->currentData().toString(), stored);

        // Both pop-ups must offer "de"; it is the item the user picks below.
        const int other = popUp->findData(QStringLiteral("de"));
        QVERIFY(other >= 0);
        QSignalSpy changes(m_defaults.get(), &KSTUserDefaults::changed);
        // Emits activated directly, as a user's pick would, since setCurrentIndex doesn't emit
        // activated.
        popUp->activated(other);
        // Exactly one change notification for the user's pick.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_defaults->stringValue(key), QStringLiteral("de"));
        // Changed elsewhere: the pop-up follows.
        m_defaults->setValue(key, stored);
        QCOMPARE(popUp->currentIndex() >= 0, selected);
    }

    void languagePopUpsFollowTheSystem_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("systemLanguages");
        QTest::addColumn<QString>("shown");
        const QString audio = KSTMediaSettingsKeys::AudioTrackSelectionLanguage;
        const QString subtitles = KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale;
        // LANG=C.UTF-8, the default of a new system, names no language.
        QTest::newRow("audio, no system language") << audio << QStringList() << "Use Default Track";
        QTest::newRow("subtitles, no system language") << subtitles << QStringList() << "Any Language";
        QTest::newRow("audio, French system") << audio << QStringList{"fr-FR"} << "Match System Language (français)";
        QTest::newRow("subtitles, French system") << subtitles << QStringList{"fr-FR"} << "System Language (français)";
    }

    // The system language stored: the pop-up shows the choice in effect, never a blank one.
    void languagePopUpsFollowTheSystem()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, systemLanguages);
        QFETCH(QString, shown);
        // The override must be in place before the controller is built, because the pop-up's text
        // is derived from it.
        KSTPreferredLanguages::setPreferredLanguagesForTesting(systemLanguages);
        m_defaults->setValue(key, QStringLiteral("system"));
        auto preferences = makePreferences();
        QComboBox *popUp = key == KSTMediaSettingsKeys::AudioTrackSelectionLanguage
            ? preferences->audioLanguagePopUpButton()
            : preferences->subtitlesLanguagePopUpButton();
        QCOMPARE(popUp->currentText(), shown);
        // Set again elsewhere after another choice: the same.
        m_defaults->setValue(key, QStringLiteral("de"));
        QCOMPARE(popUp->currentData().toString(), QStringLiteral("de"));
        m_defaults->setValue(key, QStringLiteral("system"));
        QCOMPARE(popUp->currentText(), shown);
        // Showing it writes nothing: the setting stays the system language until the user picks another item.
        QCOMPARE(m_defaults->stringValue(key), QStringLiteral("system"));
    }

    // Each row lists the answers the question gives, call by call: -1 not known, 0 no, 1 yes; the
    // last answer repeats once the list runs out.
    void hardwareEncoding_data()
    {
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("notSupported");
        QTest::newRow("none") << Answers{0} << false << true;
        QTest::newRow("available, busy or not") << Answers{1} << true << false;
        QTest::newRow("found out later: none") << Answers{-1, -1, 0} << false << true;
        QTest::newRow("found out later: available") << Answers{-1, 1} << true << false;
    }

    // Without a hardware encoder the check box is off limits and says why; the answer may come later.
    void hardwareEncoding()
    {
        QFETCH(Answers, answers);
        QFETCH(bool, enabled);
        QFETCH(bool, notSupported);
        // Shared so that the counter in the controller's copy of the lambda and the one the test
        // reads are the same.
        auto asked = std::make_shared<int>(0);
        KSTPreferencesWindowController preferences(*m_defaults, [answers, asked]() -> std::optional<bool> {
            // The index is clamped: with {-1, -1, 0}, calls 0 and 1 get -1, and call 2 and every
            // later call get 0.
            const int answer = answers.at(qMin(qsizetype(*asked), answers.size() - 1));
            ++*asked;
            return answer < 0 ? std::nullopt : std::optional<bool>(answer == 1);
        });
        // The controller keeps asking while the answer is unknown; it has asked exactly once per
        // listed answer when it first gets a known one, for example three times for {-1, -1, 0}.
        QTRY_COMPARE(*asked, int(answers.size()));
        QCOMPARE(preferences.hardwareAcceleratedEncodingButton()->isEnabled(), enabled);
        QCOMPARE(preferences.hardwareAcceleratedEncodingDescription()->text() == "Not supported on this computer",
                 notSupported);
        // Once known, the question is not asked again.
        QTest::qWait(600);
        QCOMPARE(*asked, int(answers.size()));
    }

    void checkBoxes_data()
    {
        QTest::addColumn<QString>("key");
        // Each key becomes its own data row, named by the key.
        for (const char *key :
             {"KSTReplacePlaylistWhenOpeningFiles", "KSTEnableConnectOnLoad", "KSTEnableConnectAndPauseOnLoad",
              "KSTMoveWatchedMoviesToHistory", "KSTEnableMediaKeys", "KSTEnableUsageReporting",
              "KSTTranscodeAllowH264Passthrough", "KSTTranscodeUseHardwareAcceleratedEncoding",
              "KSTAudioTrackSelectionSurround", "KSTServeChromecastAAC", "KSTEnableAutoselectSubtitles",
              "KSTTranscodeBurnInTextSubtitles", "KSTCheckForUpdates", "KSTUseAppCastChannelBeta"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    // Each check box shows its key, writes it at once (observers hear it then) and follows it.
    void checkBoxes()
    {
        QFETCH(QString, key);
        auto preferences = makePreferences();
        // Every listed key must have a check box in one of the panes.
        QCheckBox *box = preferences->checkBoxForKey(key);
        QVERIFY(box);
        const bool before = m_defaults->boolValue(key);
        QCOMPARE(box->isChecked(), before);
        QStringList heard;
        // Records every key the defaults announce while the box is clicked.
        connect(m_defaults.get(), &KSTUserDefaults::changed, this, [&heard](const QString &k) { heard << k; });
        box->click();
        // The click must announce exactly one change, for this key and no other.
        QCOMPARE(heard, QStringList{key});
        QCOMPARE(m_defaults->boolValue(key), !before);
        // The click writes the value as the user's own setting, not just a default.
        QVERIFY(m_defaults->isSetByUser(key));
        // Written back from outside, the box must follow the stored value.
        m_defaults->setValue(key, before);
        QCOMPARE(box->isChecked(), before);
    }

    // The last update check, in the development region's format, and the system log's level.
    void advancedPane()
    {
        auto preferences = makePreferences();
        // Before any check has been recorded, the field reads "Never".
        QCOMPARE(preferences->lastCheckDateField()->text(), QStringLiteral("Last checked: Never"));
        const QDateTime date(QDate(2026, 3, 7), QTime(14, 5));
        m_defaults->setValue(KSTAppSettingsKeys::LastUpdateCheckDate, date);
        // The date is shown as month, day, two-digit year and 12-hour time, and the field updates
        // as soon as the value is written.
        QCOMPARE(preferences->lastCheckDateField()->text(), QStringLiteral("Last checked: 3/7/26 2:05 PM"));

        QComboBox *level = preferences->logLevelPopUpButton();
        QCOMPARE(level->currentText(), QStringLiteral("Errors and Warnings"));
        level->activated(level->findText(QStringLiteral("Debug")));
        // Choosing "Debug" stores the integer 15; writing 0 from outside must show "Off".
        QCOMPARE(m_defaults->integerValue(KSTAppSettingsKeys::LogLevel), 15);
        m_defaults->setValue(KSTAppSettingsKeys::LogLevel, 0);
        QCOMPARE(level->currentText(), QStringLiteral("Off"));
    }

    void aboutVersion_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<QString>("text");
        QTest::newRow("as written") << false << "3.2 β4 (512)";
        QTest::newRow("translated, build first") << true << "512 – 3.2 β4";
    }

    // The version and build through the translation of their format.
    void aboutVersion()
    {
        QFETCH(bool, swapped);
        QFETCH(QString, text);
        // Installed only in the swapped row and removed at the end, so the other tests see
        // untranslated text.
        SwappingTranslator translator;
        if (swapped)
            QVERIFY(QCoreApplication::installTranslator(&translator));
        // The static formatter is checked with fixed inputs; the window below is checked with the
        // bundle's own version and build.
        QCOMPARE(KSTAboutWindowController::versionText(QStringLiteral("3.2 β4"), QStringLiteral("512")), text);
        KSTAboutWindowController about;
        const QString build = KSTVersionHistory::bundleVersion();
        const QString version = KSTVersionHistory::shortBundleVersion();
        QCOMPARE(about.versionField()->text(), swapped ? build + " – " + version : version + " (" + build + ")");
        QCoreApplication::removeTranslator(&translator);
    }

    // A dark window without a frame, moved by dragging its background.
    void aboutWindow()
    {
        auto *about = new KSTAboutWindowController;
        // Tracks the controller, so the end of the test can confirm it deleted itself when its
        // window closed.
        QPointer<KSTAboutWindowController> alive = about;
        QDialog *window = about->window();
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        // Lightness runs from 0 to 255: a background below 64 and text above 192 make a dark
        // window with light text.
        QVERIFY(window->palette().color(QPalette::Window).lightness() < 64);
        QVERIFY(window->palette().color(QPalette::WindowText).lightness() > 192);
        QVERIFY(about->copyrightField()->text().startsWith(QStringLiteral("Copyright ©")));

        about->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QPoint start = window->pos();
        // Pressing at (6, 6) and releasing at (26, 36) drags by (20, 30), which the window's
        // position must gain.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(6, 6));
        QTest::mouseMove(window, QPoint(26, 36));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(26, 36));
        QTRY_COMPARE(window->pos(), start + QPoint(20, 30));

        QSignalSpy acknowledgements(about, &KSTAboutWindowController::acknowledgementsRequested);
        QSignalSpy license(about, &KSTAboutWindowController::licenseRequested);
        // Clicks every push button except the close button; each of the two request signals must
        // fire exactly once.
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->objectName() != QLatin1String("closeButton"))
                button->click();
        }
        QCOMPARE(acknowledgements.size(), 1);
        QCOMPARE(license.size(), 1);

        window->close();
        // The controller was created with new and never deleted by the test, so only its own
        // deletion after closing can clear the guarded pointer.
        QTRY_VERIFY(!alive);
    }
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
