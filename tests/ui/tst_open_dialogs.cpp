/*
 * Checks the movie open panel's rule for which entries can be chosen: through the static
 * shouldEnableURL, and through the flags its proxy model gives the real file rows. It also checks
 * that accepting a folder answers that folder. For the Open URL sheet, it checks acceptedURL's
 * parsing and that tryAccept either accepts with the URL or shows an Invalid URL alert over the
 * sheet. It also checks that closeWindow rejects, and that the application's closing keys dismiss
 * first the alert and then the sheet. initTestCase builds one temporary folder of empty files,
 * shared by every test, and installs the closing keys on the application.
 */
#include "../support/ClosingKeys.h"
#include "ui/KSTOpenMoviePanelController.h"
#include "ui/KSTOpenURLWindowController.h"
#include "ui/common/KSTWindowCloseKeys.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

// The open panel's enabling rule and choice, and the Open URL sheet's acceptance and closing keys.
class TestOpenDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        // As the application starts.
        KSTWindowCloseKeys::installOnApplication();
        QDir folder(m_folder.path());
        QVERIFY(folder.mkdir(QStringLiteral("folder")));
        // The files are left empty, since the rule tested here goes by the name and not the
        // contents.
        for (const char *name : {"a.mkv", "b.MP4", "c.vob", "x.ts", "notes.txt"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Creates c.mkv as a link to gone.mkv, which does not exist, so the link is broken.
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone.mkv")), folder.filePath(QStringLiteral("c.mkv"))));
    }

    void enabling_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("folder") << "folder" << true;
        QTest::newRow("mkv") << "a.mkv" << true;
        // The extension matches regardless of case: b.MP4 is enabled.
        QTest::newRow("upper-case MP4") << "b.MP4" << true;
        QTest::newRow("vob") << "c.vob" << true;
        QTest::newRow("transport stream") << "x.ts" << true;
        QTest::newRow("text") << "notes.txt" << false;
        // A broken link is still enabled because its name ends in .mkv.
        QTest::newRow("broken link, by its name") << "c.mkv" << true;
    }

    void enabling()
    {
        QFETCH(QString, name);
        QFETCH(bool, enabled);
        const QString path = m_folder.filePath(name);
        QCOMPARE(KSTOpenMoviePanelController::shouldEnableURL(QUrl::fromLocalFile(path)), enabled);

        // The panel's own rows follow the rule.
        KSTOpenMoviePanelController panel;
        panel.setDirectory(m_folder.path());
        auto *model = panel.findChild<QFileSystemModel *>();
        QVERIFY(model);
        // QFileSystemModel loads the directory asynchronously, so the test waits until the file's
        // row exists.
        QTRY_VERIFY(model->index(path).isValid());
        // The flags are read through the panel's proxy model, which is where the rule applies to
        // the rows.
        const QModelIndex row = panel.proxyModel()->mapFromSource(model->index(path));
        QCOMPARE(panel.proxyModel()->flags(row).testFlag(Qt::ItemIsEnabled), enabled);
    }

    void choosingAFolderAnswersTheFolder()
    {
        KSTOpenMoviePanelController panel;
        panel.setDirectory(m_folder.path());
        panel.selectFile(QStringLiteral("folder"));
        // Accepting with a folder selected closes the panel with that folder as its URL, rather
        // than entering it.
        panel.accept();
        QCOMPARE(panel.result(), int(QDialog::Accepted));
        QCOMPARE(panel.urls(), QList<QUrl>{QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("folder")))});
    }

    void acceptedAddresses_data()
    {
        QTest::addColumn<QString>("text");
        // An empty accepted value means the text is rejected. The empty string is what toString
        // gives for the empty QUrl returned then.
        QTest::addColumn<QString>("accepted");
        QTest::newRow("https") << "https://h/x.mp4"
                               << "https://h/x.mp4";
        QTest::newRow("blanks around") << "  https://h/x.mp4 "
                                       << "https://h/x.mp4";
        QTest::newRow("absolute file") << "file:///abs/a.mkv"
                                       << "file:///abs/a.mkv";
        QTest::newRow("live stream") << "https://h/live"
                                     << "https://h/live";
        QTest::newRow("another scheme with a host") << "ftp://h/x"
                                                    << "ftp://h/x";
        QTest::newRow("no scheme") << "h/path"
                                   << "";
        QTest::newRow("no host") << "mailto:a@b"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("relative file") << "file:rel"
                                       << "";
    }

    void acceptedAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, accepted);
        QCOMPARE(KSTOpenURLWindowController::acceptedURL(text).toString(), accepted);

        QWidget window;
        window.show();
        KSTOpenURLWindowController sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        // open() returns at once, so the test can go on driving the window-modal sheet.
        sheet.open();
        sheet.URLInputField()->setText(text);
        sheet.tryAccept();
        if (!accepted.isEmpty()) {
            QCOMPARE(sheet.result(), int(QDialog::Accepted));
            QCOMPARE(sheet.resultURL().toString(), accepted);
            return;
        }
        // A rejected address shows the alert as the active modal widget, asynchronously.
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QCOMPARE(alert->text(), QStringLiteral("Invalid URL"));
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Kestro does not recognize this address. Make sure there are "
                                "no mistakes in the address or try entering a different "
                                "address."));
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
        alert->buttons().first()->click();
        // Clicking OK returns to the sheet, which stays open with no URL so the address can be
        // corrected.
        QTRY_VERIFY(QApplication::activeModalWidget() == &sheet);
        QVERIFY(sheet.isVisible());
        QVERIFY(sheet.resultURL().isEmpty());
    }

    void cancellingLeavesNoAddress()
    {
        KSTOpenURLWindowController sheet;
        sheet.open();
        sheet.URLInputField()->setText(QStringLiteral("https://h/x.mp4"));
        // Closing rejects even with a valid address in the field, and leaves no URL.
        sheet.closeWindow();
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        QVERIFY(sheet.resultURL().isEmpty());
    }

    // The rows supply a "keys" column with each key sequence that closes a dialog.
    void closingKeys_data() { KSTClosingKeys::addRows(); }

    // The keys that close a dialog cancel the sheet, typing in its field, and its alert, leaving the sheet up.
    void closingKeys()
    {
        QFETCH(QKeySequence, keys);
        KSTOpenURLWindowController sheet;
        sheet.open();
        // Key events go to the active window, so the sheet must be active first.
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTest::keyClicks(sheet.URLInputField(), QStringLiteral("not an address"));
        sheet.tryAccept();
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        // The keys close only the alert, which leaves the sheet modal again.
        QTest::keySequence(QApplication::activeModalWidget(), keys);
        QTRY_VERIFY(QApplication::activeModalWidget() == &sheet);

        // The same keys close the sheet even while its text field has focus.
        QTest::keySequence(sheet.URLInputField(), keys);
        QTRY_VERIFY(!sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        QVERIFY(sheet.resultURL().isEmpty());
    }
};

QTEST_MAIN(TestOpenDialogs)
#include "tst_open_dialogs.moc"
