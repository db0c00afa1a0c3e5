// The report window offscreen against a loopback HTTPS server: sending, the alerts, the stored settings, the close
// question and the closing keys, cancelling while preparing and while sending, the preview file and the help link.
#include "../../support/ClosingKeys.h"
#include "LoadingTestSupport.h"
#include "LoopbackHttpServer.h"
#include "RefusingPort.h"
#include "TestCertificateAuthority.h"
#include "app/KSTShippedDefaults.h"
#include "app/report/KSTReportProblemWindowController.h"
#include "media/KSTMovie.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "util/KSTPropertyList.h"
#include "util/KSTUserDefaults.h"
#include "util/NVByteCountFormatter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Response = LoopbackHttpServer::Response;

namespace {

// Looks through the top-level widgets for a visible QMessageBox whose main text matches exactly,
// and returns null when there is none. Because of that null, the same call works inside
// QTRY_VERIFY polling and as a check that no such alert is open. The tests match alerts by their
// short title text, for example "Success", and read the detail from informativeText().
QMessageBox *openAlert(const QString &text)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

// Presses the first button whose label matches exactly. When no button matches, QFAIL records a
// failure naming the missing label.
void click(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

// Returns the widget of type T at this position in findChildren() order, or null when the index is
// past the end, because QList::value gives a default value there. The tests rely on that order:
// line edit 0 is the name, line edit 1 is the email, check box 0 is the reply box and check box 2
// is the fragment box.
template <typename T>
T *field(QWidget *window, int index)
{
    return window->findChildren<T *>().value(index);
}

} // namespace

// Stands in for the desktop's URL opener. QDesktopServices::setUrlHandler calls it by the slot
// name "open", so that method has to stay a slot.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to the handler, in the order received.
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Each test builds its own controller and loopback server. Shared between tests are only the
// certificate authority, the folder that holds the settings file, and the saved tools variable.
class TestReportProblemWindow : public QObject
{
    Q_OBJECT

    TestCertificateAuthority m_authority;
    // Lives for the whole run. Only the settings file inside it is removed after each test, so
    // every test starts with no stored settings.
    QTemporaryDir m_folder;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    QByteArray m_realTools;

    // Builds a controller that posts to the given service URL. The client configuration from the
    // test authority makes the loopback server's certificate acceptable.
    std::unique_ptr<KSTReportProblemWindowController> controller(const QUrl &serviceURL)
    {
        KSTReportProblemWindowController::Settings settings;
        settings.serviceURL = serviceURL;
        // This is given as plain http, yet helpLinkIsHttps expects the help link built from it to
        // come out as https.
        settings.webSiteURL = QUrl(QStringLiteral("http://www.norva.com"));
        return std::make_unique<KSTReportProblemWindowController>(settings, *m_defaults,
                                                                  m_authority.clientConfiguration());
    }

    // A fresh report with fixed version fields and one log line. The preview test searches for
    // that line, and the uploaded body carries it under "log".
    static std::unique_ptr<KSTProblemReport> report()
    {
        KSTProblemReport::Environment environment;
        environment.shortVersion = QStringLiteral("3.2");
        environment.bundleVersion = QStringLiteral("412");
        auto result = std::make_unique<KSTProblemReport>(environment);
        result->setLog(QStringLiteral("a log line\n"));
        return result;
    }

    // Fills the description, name and email fields by position. An empty QString leaves the field
    // empty.
    static void type(KSTReportProblemWindowController &controller, const QString &description, const QString &name,
                     const QString &email)
    {
        field<QPlainTextEdit>(controller.window(), 0)->setPlainText(description);
        field<QLineEdit>(controller.window(), 0)->setText(name);
        field<QLineEdit>(controller.window(), 1)->setText(email);
    }

    static QCheckBox *replyBox(KSTReportProblemWindowController &controller)
    {
        return field<QCheckBox>(controller.window(), 0);
    }

private slots:
    // The authority is made once, because making it is shared by all tests. The close keys are
    // installed application-wide, so closingKeys drives the same key handling the application
    // uses.
    void initTestCase()
    {
        m_authority = TestCertificateAuthority::make();
        m_realTools = qgetenv("KESTRO_TOOLS_DIR");
        // As the application starts.
        KSTWindowCloseKeys::installOnApplication();
    }

    // Opens the same file path each time. Since cleanup deleted the file, the settings start
    // empty.
    void init() { m_defaults = std::make_unique<KSTUserDefaults>(m_folder.filePath(QStringLiteral("Kestro.ini"))); }

    // The settings object goes before its file, so the next init opens a new, empty file. Closing
    // every top-level widget removes alerts left by a failed test, so openAlert in the next test
    // cannot find a stale one.
    void cleanup()
    {
        m_defaults.reset();
        QFile::remove(m_folder.filePath(QStringLiteral("Kestro.ini")));
        qputenv("KESTRO_TOOLS_DIR", m_realTools);
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
    }

    // A report with only a description and the reply box off. The upload is followed through its
    // progress texts, and the alert, body and stored settings are checked afterwards.
    void sentWithoutAlertAndRemembered()
    {
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        auto window = controller(server.url());
        window->setProblemReport(report());
        window->showWindow();
        type(*window, QStringLiteral("It stutters"), QString(), QString());
        replyBox(*window)->setChecked(false);
        QStringList descriptions;
        // Collects every progress text the controller announces, so the test can check that
        // "Sending report…" appeared and that "Report sent." came last.
        connect(window.get(), &KSTReportProblemWindowController::uploadProgressChanged, this,
                [&] { descriptions.append(window->uploadProgressDescription()); });
        window->sendReport();
        QVERIFY(window->isUploadInProgress());
        // Right after sendReport returns, the report is still being prepared, so this check needs
        // no waiting.
        QCOMPARE(window->uploadProgressDescription(), QStringLiteral("Preparing report…"));
        // The TLS handshake and the upload run on the event loop, hence the polling with a long
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(QStringLiteral("Success")), 30000);
        QVERIFY(descriptions.contains(QStringLiteral("Sending report…")));
        QCOMPARE(descriptions.last(), QStringLiteral("Report sent."));
        QCOMPARE(window->uploadProgress(), 1.0);
        QVERIFY(!window->isUploadInProgress());
        QCOMPARE(openAlert(QStringLiteral("Success"))->informativeText(),
                 QStringLiteral("Thank you for your feedback!"));
        // If the body fails to parse as a property list, value_or(QVariant()) turns it into an
        // empty map, so the comparisons below fail instead of crashing. value(0) likewise gives an
        // empty request when none arrived.
        const QVariantMap body = KSTPropertyList::fromXml(server.requests().value(0).body).value_or(QVariant()).toMap();
        QCOMPARE(body.value("description").toString(), QStringLiteral("It stutters"));
        QVERIFY(!body.contains("name") && !body.contains("email"));
        // An empty name leaves no stored key, but the reply choice is stored even when it is
        // false.
        QVERIFY(!m_defaults->contains(QStringLiteral("KSTReportProblemName")));
        QVERIFY(m_defaults->contains(QStringLiteral("KSTReportProblemWantReply")));
        QVERIFY(!m_defaults->boolValue(QStringLiteral("KSTReportProblemWantReply")));
        click(openAlert(QStringLiteral("Success")), QStringLiteral("OK"));
        // Closed without the close question, although a description was typed.
        QTRY_VERIFY(!window->window()->isVisible());
        QVERIFY(!openAlert(QStringLiteral("Close this problem report?")));
    }

    // After a successful send, the same controller given a new report shows the stored name and
    // email, an empty description and the reply box ticked.
    void storedSettingsPrefillTheNextReport()
    {
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        auto window = controller(server.url());
        window->setProblemReport(report());
        window->showWindow();
        type(*window, QStringLiteral("Hi"), QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
        window->sendReport();
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(QStringLiteral("Success")), 30000);
        click(openAlert(QStringLiteral("Success")), QStringLiteral("OK"));
        const QVariantMap body = KSTPropertyList::fromXml(server.requests().value(0).body).value_or(QVariant()).toMap();
        QCOMPARE(body.value("name").toString(), QStringLiteral("Ann"));
        QCOMPARE(body.value("email").toString(), QStringLiteral("ann@example.org"));
        QVERIFY(body.contains("log"));
        // Replacing the report and showing the window again is how the next report starts.
        window->setProblemReport(report());
        window->showWindow();
        QCOMPARE(field<QLineEdit>(window->window(), 0)->text(), QStringLiteral("Ann"));
        QCOMPARE(field<QLineEdit>(window->window(), 1)->text(), QStringLiteral("ann@example.org"));
        QCOMPARE(field<QPlainTextEdit>(window->window(), 0)->toPlainText(), QString());
        QVERIFY(replyBox(*window)->isChecked());
    }

    // 201 counts as a failure just as 500 does. Only an unusable URL gets the connection-failure
    // text; an upload that was tried and failed gets the upload-failure text.
    void failuresKeepTheReport_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection is refused; -1: a URL that may not be used
        QTest::addColumn<QString>("message");
        const QString upload = KSTReportProblemWindowController::uploadFailureText();
        QTest::newRow("201") << 201 << upload;
        QTest::newRow("500") << 500 << upload;
        QTest::newRow("refused") << 0 << upload;
        QTest::newRow("empty URL") << -1 << KSTReportProblemWindowController::connectionFailureText();
    }

    // For each failure, the error alert appears, nothing stays in progress, and after OK the
    // window stays open with the typed description kept. For HTTP answers, a second send then
    // succeeds.
    void failuresKeepTheReport()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        QUrl url = server.url();
        // Held in every row, but only the refused row points the URL at its port.
        const RefusingPort refusing;
        if (status == 0) {
            url.setPort(refusing.port());
        } else if (status < 0) {
            // An empty URL is never connected to, which the connection count of 0 below checks.
            url = QUrl();
        } else {
            // The failing answer comes first, then 200 for the retry, so the retry brings the
            // request count to 2.
            server.setResponses({Response{status}, Response{200}});
        }
        auto window = controller(url);
        window->setProblemReport(report());
        window->showWindow();
        type(*window, QStringLiteral("Kept"), QString(), QString());
        replyBox(*window)->setChecked(false);
        window->sendReport();
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(QStringLiteral("Error")), 30000);
        QCOMPARE(openAlert(QStringLiteral("Error"))->informativeText(), message);
        QVERIFY(!window->isUploadInProgress());
        if (status < 0)
            QCOMPARE(server.connectionCount(), 0);
        click(openAlert(QStringLiteral("Error")), QStringLiteral("OK"));
        QVERIFY(window->window()->isVisible());
        QCOMPARE(field<QPlainTextEdit>(window->window(), 0)->toPlainText(), QStringLiteral("Kept"));
        if (status > 0) {
            window->sendReport();
            QTRY_VERIFY_WITH_TIMEOUT(openAlert(QStringLiteral("Success")), 30000);
            QCOMPARE(server.requests().size(), 2);
        }
    }

    // An address without "@" counts as missing when a reply is wanted. OK sends nothing, while
    // "Send Anonymously" sends the report without name or email.
    void missingAddress()
    {
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        auto window = controller(server.url());
        window->setProblemReport(report());
        window->showWindow();
        replyBox(*window)->setChecked(false);
        type(*window, QStringLiteral("Hi"), QStringLiteral("Ann"), QStringLiteral("ann.example.org"));
        // Typing an address with no "@" does not tick the reply box.
        QVERIFY(!replyBox(*window)->isChecked());
        replyBox(*window)->setChecked(true);
        window->sendReport();
        // The alert is shown before sendReport returns, so it is looked up at once rather than
        // polled.
        QMessageBox *alert = openAlert(QStringLiteral("Missing Email Address"));
        QVERIFY(alert);
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Please fill in an email address if you would like a reply."));
        click(alert, QStringLiteral("OK"));
        // The short wait gives any upload that was wrongly started a chance to reach the server
        // before the count is checked.
        QTest::qWait(50);
        QVERIFY(!window->isUploadInProgress());
        QCOMPARE(server.connectionCount(), 0);
        window->sendReport();
        click(openAlert(QStringLiteral("Missing Email Address")), QStringLiteral("Send Anonymously"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(QStringLiteral("Success")), 30000);
        const QVariantMap body = KSTPropertyList::fromXml(server.requests().value(0).body).value_or(QVariant()).toMap();
        QVERIFY(!body.contains("name") && !body.contains("email"));
        // The stored choices stay what the user typed.
        QCOMPARE(m_defaults->stringValue(QStringLiteral("KSTReportProblemName")), QStringLiteral("Ann"));
        // An "@" turns the reply on, and taking it away again does not turn it off.
        replyBox(*window)->setChecked(false);
        field<QLineEdit>(window->window(), 1)->setText(QStringLiteral("ann@example.org"));
        QVERIFY(replyBox(*window)->isChecked());
        field<QLineEdit>(window->window(), 1)->setText(QStringLiteral("ann"));
        QVERIFY(replyBox(*window)->isChecked());
    }

    // An empty service URL is enough, because nothing is sent here. With nothing typed, cancel
    // closes at once. With a description typed, the window stays open until the question is
    // answered with "Close".
    void closeQuestion()
    {
        auto window = controller(QUrl());
        window->setProblemReport(report());
        window->showWindow();
        window->cancel();
        QVERIFY(!window->window()->isVisible());
        window->setProblemReport(report());
        window->showWindow();
        type(*window, QStringLiteral("Typed"), QString(), QString());
        window->cancel();
        QMessageBox *alert = openAlert(QStringLiteral("Close this problem report?"));
        QVERIFY(alert);
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("You have made changes to this problem report. If you close "
                                "the window now, you will lose your changes."));
        QVERIFY(window->window()->isVisible());
        click(alert, QStringLiteral("Cancel"));
        QVERIFY(window->window()->isVisible());
        window->cancel();
        click(openAlert(QStringLiteral("Close this problem report?")), QStringLiteral("Close"));
        QTRY_VERIFY(!window->window()->isVisible());
    }

    // The rows come from KSTClosingKeys and supply the "keys" column fetched below.
    void closingKeys_data() { KSTClosingKeys::addRows(); }

    // Escape and Ctrl+W do what Cancel does: they close the window, asking first when something was typed, and the
    // question's own keys keep the report; nothing is ever sent.
    void closingKeys()
    {
        QFETCH(QKeySequence, keys);
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        auto window = controller(server.url());
        window->setProblemReport(report());
        window->showWindow();
        // The window has to be active for the keys to act as they would for a user. With nothing
        // typed, they close the window without asking.
        QVERIFY(QTest::qWaitForWindowActive(window->window()));
        auto *description = field<QPlainTextEdit>(window->window(), 0);
        description->setFocus();
        QTest::keySequence(description, keys);
        QTRY_VERIFY(!window->window()->isVisible());
        QVERIFY(!openAlert(QStringLiteral("Close this problem report?")));

        window->setProblemReport(report());
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window->window()));
        description->setFocus();
        QTest::keyClicks(description, QStringLiteral("It stutters"));
        QTest::keySequence(description, keys);
        QTRY_VERIFY(openAlert(QStringLiteral("Close this problem report?")));
        // Sent to the alert itself, the keys end only the question, which the next three checks
        // confirm.
        QTest::keySequence(openAlert(QStringLiteral("Close this problem report?")), keys);
        QTRY_VERIFY(!openAlert(QStringLiteral("Close this problem report?")));
        QVERIFY(window->window()->isVisible());
        QCOMPARE(description->toPlainText(), QStringLiteral("It stutters"));

        // A third time the question comes back, and this time "Close" is chosen. The connection
        // count of 0 shows nothing was sent at any point.
        QTest::keySequence(description, keys);
        QTRY_VERIFY(openAlert(QStringLiteral("Close this problem report?")));
        click(openAlert(QStringLiteral("Close this problem report?")), QStringLiteral("Close"));
        QTRY_VERIFY(!window->window()->isVisible());
        QVERIFY(!window->isUploadInProgress());
        QCOMPARE(server.connectionCount(), 0);
    }

    // Cancelled while the fragment is still being cut: the server never sees a connection, also once it is cut.
    void cancelWhilePreparing()
    {
        // A real clip plus a fake ffmpeg that sleeps one second before succeeding keeps fragment
        // cutting busy long enough to cancel during it.
        QTemporaryDir clips;
        const QString clip = clips.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(KSTLoadingTestSupport::makeClip(clip));
        const auto tools = KSTLoadingTestSupport::fakeTool(QStringLiteral("ffmpeg"), "sleep 1\nexit 0");
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        auto window = controller(server.url());
        auto fresh = report();
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(clip));
        // Without this, the movie counts as needing a reload, and then no fragment is offered, as
        // movieNeedingReloadOffersNoFragment shows.
        movie->setNeedsReload(false);
        fresh->setMovie(movie);
        window->setProblemReport(std::move(fresh));
        window->showWindow();
        // Cutting has already started once the window is shown, before anything is sent.
        QVERIFY(window->canIncludeFragment());
        QVERIFY(window->isGeneratingFragment());
        // A part of the movie goes only when the user ticks it, and only so much of it.
        QCheckBox *fragmentBox = field<QCheckBox>(window->window(), 2);
        QVERIFY(fragmentBox->isEnabled());
        QVERIFY(!fragmentBox->isChecked());
        QCOMPARE(fragmentBox->text(),
                 QStringLiteral("Include a 10-second fragment of the movie (at most %1)")
                     .arg(NVByteCountFormatter::stringFromByteCount(16 * 1024 * 1024)));
        fragmentBox->setChecked(true);
        replyBox(*window)->setChecked(false);
        window->sendReport();
        QCOMPARE(window->uploadProgressDescription(), QStringLiteral("Preparing report…"));
        QVERIFY(window->uploadWindow()->isVisible());
        window->cancelUpload();
        QVERIFY(!window->isUploadInProgress());
        QVERIFY(!window->uploadWindow()->isVisible());
        // First the cut finishes, then 100 ms more give a send that would follow it the chance to
        // connect; the count still has to be 0.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isGeneratingFragment(), 30000);
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 0);
    }

    // A movie left needing a reload offers no fragment. The box is disabled and unticked, and the
    // report does not include a fragment. The file path does not need to exist for this.
    void movieNeedingReloadOffersNoFragment()
    {
        auto window = controller(QUrl());
        auto fresh = report();
        fresh->setMovie(KSTMovie::create(QUrl::fromLocalFile(QStringLiteral("/movies/a.mkv"))));
        window->setProblemReport(std::move(fresh));
        window->showWindow();
        QVERIFY(!window->canIncludeFragment());
        QVERIFY(!window->problemReport()->includeFragment());
        QCheckBox *fragmentBox = field<QCheckBox>(window->window(), 2);
        QVERIFY(!fragmentBox->isEnabled());
        QVERIFY(!fragmentBox->isChecked());
    }

    // The server gets a scripted answer under which the upload stays in progress after the request
    // arrives. The cancel then drops the connection, which shows as an abandoned count of 1, and
    // raises no error alert.
    void cancelWhileSending()
    {
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        server.setResponses({Response{200, {}, 0, true}});
        auto window = controller(server.url());
        window->setProblemReport(report());
        window->showWindow();
        replyBox(*window)->setChecked(false);
        window->sendReport();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
        QVERIFY(window->isUploadInProgress());
        // Through its KSTQuitGuard interface, the controller hands out the same upload window.
        QCOMPARE(static_cast<KSTQuitGuard *>(window.get())->uploadWindow(), window->uploadWindow());
        window->cancelUpload();
        QVERIFY(!window->isUploadInProgress());
        QTRY_COMPARE_WITH_TIMEOUT(server.abandonedCount(), 1, 30000);
        QVERIFY(!openAlert(QStringLiteral("Error")));
        // A new report replacing one that is being sent ends that send.
        window->sendReport();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, 30000);
        // The second send is ended by a new report rather than by cancelUpload. The abandoned
        // count rising to 2 shows that its connection was dropped too.
        window->setProblemReport(report());
        QVERIFY(!window->isUploadInProgress());
        QTRY_COMPARE_WITH_TIMEOUT(server.abandonedCount(), 2, 30000);
    }

    // Destroying the controller while a send is waiting for its answer drops that connection.
    void destroyedDuringUpload()
    {
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        server.setResponses({Response{200, {}, 0, true}});
        auto window = controller(server.url());
        window->setProblemReport(report());
        window->showWindow();
        replyBox(*window)->setChecked(false);
        window->sendReport();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.abandonedCount(), 1, 30000);
    }

    // The preview dialog is found by object name, and its temporary file path is read from a
    // dynamic property.
    void previewIsPrivateAndGoesWithItsWindow()
    {
        auto window = controller(QUrl());
        window->setProblemReport(report());
        window->showWindow();
        window->showDiagnosticInfo();
        auto *preview = window->window()->findChild<QDialog *>(QStringLiteral("diagnosticInfoPreview"));
        QVERIFY(preview);
        QCOMPARE(preview->windowTitle(), QStringLiteral("Diagnostic Info"));
        const QString path = preview->property("temporaryFilePath").toString();
        const QFileInfo file(path);
        QVERIFY(file.exists());
        // 0x7777 keeps every owner, user, group and other bit.
        // ReadOwner|WriteOwner|ReadUser|WriteUser is 0x4000|0x2000|0x0400|0x0200 = 0x6600, so
        // nobody else may read or write the file.
        QCOMPARE(int(file.permissions() & 0x7777),
                 int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
        // 0x0077 covers the group and other bits of the folder that holds the file, and none may
        // be set.
        QCOMPARE(int(QFileInfo(file.path()).permissions() & 0x0077), 0);
        auto *view = preview->findChild<QPlainTextEdit *>();
        QVERIFY(view->isReadOnly());
        QVERIFY(view->toPlainText().startsWith(window->problemReport()->diagnosticInfo()));
        QVERIFY(view->toPlainText().contains(QStringLiteral("a log line")));
        // Closing the dialog has to delete both the file and its folder.
        preview->close();
        QTRY_VERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(file.path()));
    }

    // No report service is known: the shipped settings send nothing and link the help page over HTTPS.
    void shippedSettings()
    {
        // The shipped defaults leave the service URL empty, and the uploader refuses an empty URL.
        // The controller here is built without a client configuration.
        QVERIFY(KSTShippedDefaults::registerIn(*m_defaults));
        const auto settings = KSTReportProblemWindowController::Settings::fromDefaults(*m_defaults);
        QVERIFY(settings.serviceURL.isEmpty());
        QVERIFY(!KSTReportUploader::isAllowedServiceURL(settings.serviceURL));
        KSTReportProblemWindowController window(settings, *m_defaults);
        QCOMPARE(window.supportURL(), QUrl(QStringLiteral("https://www.norva.com/help?from=problem-report")));
        QVERIFY(m_defaults->stringValue(QStringLiteral("KSTCrashReportURL")).isEmpty());
    }

    void helpLinkIsHttps()
    {
        LinkCatcher catcher;
        // Both schemes are caught, so a link that came out as plain http would still be recorded
        // and then fail the comparison.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        auto window = controller(QUrl());
        QLabel *tip = nullptr;
        // The tip label is found by its text, since it has no object name.
        for (QLabel *label : window->window()->findChildren<QLabel *>()) {
            if (label->text().contains(QStringLiteral("support website")))
                tip = label;
        }
        QVERIFY(tip);
        QVERIFY(tip->text().startsWith(QStringLiteral("<b>Tip!</b> Our <a href=")));
        const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(tip->text());
        QVERIFY(href.hasMatch());
        // Emitting linkActivated acts like a click on the link, so the label's own handling hands
        // it to the desktop services.
        emit tip->linkActivated(href.captured(1));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://www.norva.com/help?from=problem-report"))});
        // The handlers are removed so that later code opens URLs normally again.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
};

// QTEST_MAIN creates the QApplication that the widgets and QMessageBox alerts need.
QTEST_MAIN(TestReportProblemWindow)
#include "tst_report_problem_window.moc"
