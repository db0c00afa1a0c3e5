// The progress dialog with real widgets (offscreen): button wiring before and after its window exists, the
// Help button's visibility, showing it as a sheet again and again, and quitting while it is up.

#include "ui/common/KSTProgressDialogController.h"
#include "ui/common/KSTProgressSpinner.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    void stopWiredBeforeWindowExists();
    void rewiringReplacesAction();
    void helpButton_data();
    void helpButton();
    void opensAsWindowModalSheet();
    void survivesItsParentWindow();
    void neverHoldsUpQuitting();
};

// Stop wiring given before the dialog exists is kept and applied when window() builds it. Asking
// for stopButton() does not build it; only window() does, as the checks on either side show. The
// Help button stays hidden because no help target was given, and the spinner is already animating
// once the dialog is loaded.
void TestProgressDialog::stopWiredBeforeWindowExists()
{
    KSTProgressDialogController dialog;
    QObject target;
    int stops = 0;
    // The target only bounds how long the action lives. The lambda counts clicks by reference, so
    // each click is seen in stops.
    dialog.setStopButtonTarget(&target, [&stops] { ++stops; });
    QVERIFY(!dialog.isWindowLoaded());
    QVERIFY(!dialog.stopButton());
    QVERIFY(dialog.window());
    QVERIFY(dialog.isWindowLoaded());
    dialog.stopButton()->click();
    QCOMPARE(stops, 1);
    QVERIFY(dialog.helpButton()->isHidden());
    QVERIFY(dialog.progressIndicator()->isAnimating());
}

// Wiring again after the dialog is loaded replaces the earlier action rather than adding to it, so
// one click runs only "second".
void TestProgressDialog::rewiringReplacesAction()
{
    KSTProgressDialogController dialog;
    QObject target;
    QStringList ran;
    dialog.setStopButtonTarget(&target, [&ran] { ran << "first"; });
    dialog.window();
    dialog.setStopButtonTarget(&target, [&ran] { ran << "second"; });
    dialog.stopButton()->click();
    QCOMPARE(ran, QStringList({"second"}));
    // A target that is gone takes its action with it.
    {
        QObject shortLived;
        dialog.setStopButtonTarget(&shortLived, [&ran] { ran << "gone"; });
    }
    dialog.stopButton()->click();
    QCOMPARE(ran, QStringList({"second"}));
}

// The Help button is shown only when both a target and an action are given. Each case is tried
// with wiring before and after the dialog exists, so the timing of the wiring must not change the
// result.
void TestProgressDialog::helpButton_data()
{
    QTest::addColumn<bool>("beforeWindow");
    QTest::addColumn<bool>("withTarget");
    QTest::addColumn<bool>("withAction");
    QTest::addColumn<bool>("shown");
    // clang-format off
    //                                         before  target  action  shown
    QTest::newRow("wired before the window")   << true  << true  << true  << true;
    QTest::newRow("wired afterwards")          << false << true  << true  << true;
    QTest::newRow("no target, before")         << true  << false << true  << false;
    QTest::newRow("no target, afterwards")     << false << false << true  << false;
    QTest::newRow("no action, before")         << true  << true  << false << false;
    QTest::newRow("no action, afterwards")     << false << true  << false << false;
    // clang-format on
}

void TestProgressDialog::helpButton()
{
    QFETCH(bool, beforeWindow);
    QFETCH(bool, withTarget);
    QFETCH(bool, withAction);
    QFETCH(bool, shown);
    KSTProgressDialogController dialog;
    QObject target;
    int helps = 0;
    // The Action wrapper gives both branches of the conditional one type, so nullptr can stand for
    // a missing action.
    const auto wire = [&] {
        dialog.setHelpButtonTarget(withTarget ? &target : nullptr,
                                   withAction ? KSTProgressDialogController::Action([&helps] { ++helps; }) : nullptr);
    };
    if (beforeWindow)
        wire();
    dialog.window();
    // For the afterwards rows, a complete pair is wired first to prove the button appears at once.
    // Then the row's own pair is wired, which must hide the button again when it lacks a target or
    // an action.
    if (!beforeWindow) {
        QVERIFY(dialog.helpButton()->isHidden());
        // Shown at once when wired.
        dialog.setHelpButtonTarget(&target, [] {});
        QVERIFY(!dialog.helpButton()->isHidden());
        wire();
    }
    QCOMPARE(!dialog.helpButton()->isHidden(), shown);
    // The button is clicked in every row, and helps stays 0 in the hidden rows, so a half-wired
    // pair runs nothing.
    dialog.helpButton()->click();
    QCOMPARE(helps, shown ? 1 : 0);
}

// beginSheet on a child widget parents the dialog to that widget's top-level window as a
// window-modal window. isSheetOf accepts the window or any widget inside it. endSheet only hides
// the dialog, so the next beginSheet reuses the same QDialog and shows the newer description.
void TestProgressDialog::opensAsWindowModalSheet()
{
    QWidget window;
    auto *content = new QWidget(&window);
    window.resize(640, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    KSTProgressDialogController dialog;
    dialog.setActivityDescription(QStringLiteral("Connecting to “Living Room”…"));
    QVERIFY(!dialog.isSheetOf(&window));
    dialog.beginSheet(content);
    QDialog *sheet = dialog.window();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->parentWidget(), &window);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->isWindow());
    QVERIFY(dialog.isSheetOf(&window));
    QVERIFY(dialog.isSheetOf(content));
    QCOMPARE(dialog.activityLabel()->text(), QStringLiteral("Connecting to “Living Room”…"));

    dialog.endSheet();
    QVERIFY(!sheet->isVisible());
    QVERIFY(!dialog.isSheetOf(&window));

    dialog.setActivityDescription(QStringLiteral("Waiting for “Kitchen”…"));
    dialog.beginSheet(&window);
    QVERIFY(dialog.isSheetOf(&window));
    QCOMPARE(dialog.window(), sheet);
    QCOMPARE(dialog.activityLabel()->text(), QStringLiteral("Waiting for “Kitchen”…"));
}

// When the parent window is destroyed, the dialog goes with it and the controller reports it
// unloaded. The stop wiring it stored is applied again to the new dialog made by the next
// beginSheet.
void TestProgressDialog::survivesItsParentWindow()
{
    KSTProgressDialogController dialog;
    QObject target;
    int stops = 0;
    dialog.setStopButtonTarget(&target, [&stops] { ++stops; });
    {
        QWidget window;
        window.show();
        dialog.beginSheet(&window);
        QVERIFY(dialog.isSheetOf(&window));
    }
    // The sheet went with its window; the next use makes a new one, wired as before.
    QVERIFY(!dialog.isWindowLoaded());
    QVERIFY(!dialog.stopButton());
    dialog.setActivityDescription(QStringLiteral("again"));
    QWidget window;
    window.show();
    dialog.beginSheet(&window);
    QVERIFY(dialog.isSheetOf(&window));
    QCOMPARE(dialog.activityLabel()->text(), QStringLiteral("again"));
    dialog.stopButton()->click();
    QCOMPARE(stops, 1);
}

// The sheet must not have WA_QuitOnClose, and quitting must return from exec while the sheet is
// up.
void TestProgressDialog::neverHoldsUpQuitting()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KSTProgressDialogController dialog;
    dialog.beginSheet(&window);
    QVERIFY(dialog.isSheetOf(&window));
    QVERIFY(!dialog.window()->testAttribute(Qt::WA_QuitOnClose));
    // A watchdog turns a refused quit into a failure instead of a hang.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TestProgressDialog)
#include "tst_progress_dialog.moc"
