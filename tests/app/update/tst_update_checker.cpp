/*
 * Tests the update checker against a loopback HTTPS server whose certificate comes from a test
 * certificate authority: version-string parsing, the query sent with the feed request, how feed
 * answers map to outcomes, the failures, the once-a-day limit and the notice's buttons. Each test
 * primes a server with one response, makes a fresh settings file with settings() and builds a
 * checker from it. checkOnce() then starts a background check and waits for the single finished
 * signal carrying the Outcome. Numbered settings files keep one test's recorded check date from
 * holding off another's check.
 */
#include "AlertTestSupport.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TestCertificateAuthority.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTUpdateChecker.h"
#include "app/KSTVersionHistory.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using Outcome = KSTUpdateChecker::Outcome;
// Outcome is a data column and travels as a QVariant among QSignalSpy arguments, so it has to be a
// registered metatype.
Q_DECLARE_METATYPE(Outcome)

using namespace AlertTestSupport;

namespace {

// A fixed clock handed to every check, so the daily limit can be stepped through by exact numbers
// of seconds.
const QDateTime Launch = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);

// Receives the URLs the application hands to the desktop.
class OpenedUrls final : public QObject
{
    Q_OBJECT

public:
    // While this object lives it takes the https scheme from the desktop, so a notice button
    // records its URL instead of opening a browser; the destructor hands the scheme back.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

// The running build's short version, build number and code directory hash; with the defaults,
// notices end in "You have 3.2 (320)."
KSTUpdateChecker::Environment runningBuild(const char *shortVersion = "3.2", const char *build = "320")
{
    return {QString::fromUtf8(shortVersion), QString::fromUtf8(build), QStringLiteral("0a1b2c")};
}

// Plain concatenation with no escaping, so the arguments must not hold quotes or backslashes.
QByteArray feedBody(const char *version, const char *build, const char *url = "https://www.norva.com/kestro/")
{
    return QByteArray("{\"version\": \"") + version + "\", \"build\": \"" + build + "\", \"url\": \"" + url + "\"}";
}

// The spy is attached before the call, so a check that finishes at once is still counted.
Outcome checkOnce(KSTUpdateChecker &checker, const QDateTime &now)
{
    QSignalSpy finished(&checker, &KSTUpdateChecker::finished);
    checker.checkForUpdatesInBackground(now);
    // QTRY_COMPARE returns from the function it sits in on failure, which a function returning
    // Outcome cannot do; the lambda takes that return, the test is already marked failed, and the
    // next line then yields NotChecked.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000); }();
    // The first emission's first argument is the outcome.
    return finished.isEmpty() ? Outcome::NotChecked : finished.first().first().value<Outcome>();
}

} // namespace

class UpdateCheckerTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionComponents_data();
    void versionComponents();
    void feedParameters_data();
    void feedParameters();
    void feedAnswers_data();
    void feedAnswers();
    void failures_data();
    void failures();
    void atMostOnceADay();
    void noticeButtons_data();
    void noticeButtons();

private:
    TestCertificateAuthority m_authority;
    QTemporaryDir m_folder;
    // Gives every settings() call its own file name: Kestro-1.ini, Kestro-2.ini and so on.
    int m_settingsCount = 0;

    // Registers the checker's defaults first, then overrides the feed URL, the checking switch and
    // the beta channel on top of them.
    std::unique_ptr<KSTUserDefaults> settings(const QUrl &feedURL, bool check = true, bool beta = false)
    {
        auto defaults = std::make_unique<KSTUserDefaults>(
            m_folder.filePath(QStringLiteral("Kestro-%1.ini").arg(++m_settingsCount)));
        KSTUpdateChecker::registerDefaults(*defaults);
        defaults->setValue(KSTAppSettingsKeys::UpdateFeedURL, feedURL.toString());
        defaults->setValue(KSTAppSettingsKeys::CheckForUpdates, check);
        defaults->setValue(KSTAppSettingsKeys::UseAppCastChannelBeta, beta);
        return defaults;
    }
};

void UpdateCheckerTest::initTestCase()
{
    m_authority = TestCertificateAuthority::make();
}

void UpdateCheckerTest::versionComponents_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("major");
    QTest::addColumn<qint64>("minor");
    QTest::addColumn<qint64>("patch");
    QTest::newRow("three pieces") << QStringLiteral("3.2.1") << 3LL << 2LL << 1LL;
    // A suffix after a space or dash ends the last piece; pieces not given read as 0.
    QTest::newRow("beta suffix") << QStringLiteral("3.2 β4") << 3LL << 2LL << 0LL;
    QTest::newRow("rc suffix") << QStringLiteral("3.2-rc1") << 3LL << 2LL << 0LL;
    QTest::newRow("one piece") << QStringLiteral("12") << 12LL << 0LL << 0LL;
    // Only three pieces are read; the fourth is ignored.
    QTest::newRow("four pieces") << QStringLiteral("1.2.3.4") << 1LL << 2LL << 3LL;
    QTest::newRow("empty") << QString() << 0LL << 0LL << 0LL;
    // A piece with no leading digit gives 0 ("b3"), leading digits count ("7x" gives 7), and the
    // empty piece after the last dot gives 0.
    QTest::newRow("letters first") << QStringLiteral("b3.7x.") << 0LL << 7LL << 0LL;
    // A piece too large for 64 bits reads as 0 without spoiling the pieces after it.
    QTest::newRow("digits past 64 bits") << QStringLiteral("99999999999999999999999.1") << 0LL << 1LL << 0LL;
    // A non-ASCII digit is not read as a digit, so that piece is 0.
    QTest::newRow("non-ASCII digits") << QStringLiteral("٣.2") << 0LL << 2LL << 0LL;
}

void UpdateCheckerTest::versionComponents()
{
    QFETCH(QString, version);
    QFETCH(qint64, major);
    QFETCH(qint64, minor);
    QFETCH(qint64, patch);
    const KSTVersionHistory::VersionComponents components =
        KSTVersionHistory::versionComponentsForVersionString(version);
    QCOMPARE(components.major, major);
    QCOMPARE(components.minor, minor);
    QCOMPARE(components.patch, patch);
}

void UpdateCheckerTest::feedParameters_data()
{
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QString>("hash"); // null: no build-id
    QTest::addColumn<QStringList>("displayKeys");
    QTest::addColumn<QString>("query");
    QTest::newRow("hash") << false << QStringLiteral("0a1b2c") << QStringList{QStringLiteral("Code Directory Hash")}
                          << QStringLiteral("CDHash=0a1b2c");
    QTest::newRow("hash, beta") << true << QStringLiteral("0a1b2c")
                                << QStringList{QStringLiteral("Code Directory Hash"), QStringLiteral("Release Channel")}
                                << QStringLiteral("CDHash=0a1b2c&channel=beta");
    QTest::newRow("no hash") << false << QString() << QStringList{QStringLiteral("Code Directory Hash")} << QString();
    QTest::newRow("no hash, beta") << true << QString()
                                   << QStringList{QStringLiteral("Code Directory Hash"),
                                                  QStringLiteral("Release Channel")}
                                   << QStringLiteral("channel=beta");
}

void UpdateCheckerTest::feedParameters()
{
    QFETCH(bool, beta);
    QFETCH(QString, hash);
    QFETCH(QStringList, displayKeys);
    QFETCH(QString, query);

    LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
    LoopbackHttpServer::Response answer;
    answer.body = feedBody("3.2", "320");
    server.setResponses({answer});
    const QUrl feedURL = server.url().resolved(QUrl(QStringLiteral("/kestro/update.json")));
    const auto defaults = settings(feedURL, true, beta);

    // A null string in the data row stands for a build with no hash.
    const std::optional<QString> codeDirectoryHash = hash.isNull() ? std::nullopt : std::optional(hash);
    // The hash parameter comes first whether or not there is a hash; the channel parameter is
    // added only for the beta channel.
    const QList<QVariantMap> parameters = KSTUpdateChecker::feedParameters(*defaults, codeDirectoryHash);
    QStringList keys;
    for (const QVariantMap &parameter : parameters)
        keys << parameter.value(QStringLiteral("displayKey")).toString();
    QCOMPARE(keys, displayKeys);
    // Without a hash both of its values are null.
    QCOMPARE(parameters.first().value(QStringLiteral("value")).isNull(), hash.isNull());
    QCOMPARE(parameters.first().value(QStringLiteral("displayValue")).isNull(), hash.isNull());

    KSTUpdateChecker::Environment environment = runningBuild();
    environment.codeDirectoryHash = codeDirectoryHash;
    KSTUpdateChecker checker(*defaults, environment, m_authority.clientConfiguration());
    QCOMPARE(checkOnce(checker, Launch), Outcome::UpToDate);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    const QUrl target(QString::fromUtf8(server.requests().first().target));
    QCOMPARE(target.path(), QStringLiteral("/kestro/update.json"));
    // A missing hash adds nothing to the query, so "no hash" without beta sends the bare path.
    QCOMPARE(target.query(), query);
}

void UpdateCheckerTest::feedAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Outcome>("outcome");
    // Version is compared before build: 3.3 with build 300 is newer than 3.2 with build 320.
    QTest::newRow("newer version") << feedBody("3.3", "300") << Outcome::UpdateAvailable;
    QTest::newRow("newer patch") << feedBody("3.2.1", "321") << Outcome::UpdateAvailable;
    QTest::newRow("same version, newer build") << feedBody("3.2", "321") << Outcome::UpdateAvailable;
    QTest::newRow("same version and build") << feedBody("3.2", "320") << Outcome::UpToDate;
    QTest::newRow("same version, older build") << feedBody("3.2", "319") << Outcome::UpToDate;
    // A lower version loses even with the larger build number.
    QTest::newRow("older version, newer build") << feedBody("3.1.9", "999") << Outcome::UpToDate;
    // The build may also be a JSON number; 400 is above the running 320.
    QTest::newRow("numeric build") << QByteArray(R"({"version": "3.2", "build": 400, "url": "https://a.example/"})")
                                   << Outcome::UpdateAvailable;
}

void UpdateCheckerTest::feedAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(Outcome, outcome);
    LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
    LoopbackHttpServer::Response answer;
    answer.body = body;
    server.setResponses({answer});
    const auto defaults = settings(server.url());
    KSTUpdateChecker checker(*defaults, runningBuild(), m_authority.clientConfiguration());

    QCOMPARE(checkOnce(checker, Launch), outcome);
    // A notice is made only when an update is available.
    QCOMPARE(checker.notice() != nullptr, outcome == Outcome::UpdateAvailable);
    if (checker.notice()) {
        QCOMPARE(checker.notice()->text(), QStringLiteral("A new version of Kestro is available."));
        QVERIFY(checker.notice()->informativeText().endsWith(QStringLiteral("is available. You have 3.2 (320).")));
    }
}

void UpdateCheckerTest::failures_data()
{
    QTest::addColumn<QString>("serverKind"); // "trusted", "untrusted" (TLS fails), "plain" (http on loopback)
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("feedURL"); // empty: the server's
    QTest::addColumn<int>("connections");

    const QByteArray newer = feedBody("9.0", "900");
    const QString server;
    QTest::newRow("404") << "trusted" << 404 << newer << false << QByteArray() << server << 1;
    QTest::newRow("malformed JSON") << "trusted" << 200 << QByteArray("{\"version\": \"9.0\",") << false << QByteArray()
                                    << server << 1;
    QTest::newRow("not an object") << "trusted" << 200 << QByteArray("[\"9.0\"]") << false << QByteArray() << server
                                   << 1;
    // The feed itself is fine, but a download page over plain http counts as a failure.
    QTest::newRow("page over plain http")
        << "trusted" << 200 << feedBody("9.0", "900", "http://www.norva.com/") << false << QByteArray() << server << 1;
    QTest::newRow("no version") << "trusted" << 200 << QByteArray(R"({"build": "900", "url": "https://a.example/"})")
                                << false << QByteArray() << server << 1;
    // The server answers 302 to an http location; following it from https down to http is refused,
    // so only one connection is made.
    QTest::newRow("redirect from https down to http")
        << "trusted" << 302 << newer << false << QByteArray("http://127.0.0.1:9/feed") << server << 1;
    QTest::newRow("TLS failure") << "untrusted" << 200 << newer << false << QByteArray() << server << 1;
    // With hold the server takes the request and never answers; the 500 ms transfer time-out set
    // below ends the check.
    QTest::newRow("time-out") << "trusted" << 200 << newer << true << QByteArray() << server << 1;
    // A plain http feed on a host other than loopback is refused before any connection, hence 0
    // connections.
    QTest::newRow("plain http to another host")
        << "plain" << 200 << newer << false << QByteArray() << QStringLiteral("http://updates.norva.invalid/feed") << 0;
    // A feed URL that does not parse also fails with no connection.
    QTest::newRow("no feed URL") << "plain" << 200 << newer << false << QByteArray() << QStringLiteral("not a url")
                                 << 0;
}

void UpdateCheckerTest::failures()
{
    QFETCH(QString, serverKind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, hold);
    QFETCH(QByteArray, location);
    QFETCH(QString, feedURL);
    QFETCH(int, connections);

    std::optional<QSslConfiguration> tls;
    if (serverKind == QLatin1String("trusted"))
        tls = TestCertificateAuthority::serverConfiguration(m_authority.server);
    else if (serverKind == QLatin1String("untrusted"))
        tls = TestCertificateAuthority::serverConfiguration(m_authority.untrusted);
    LoopbackHttpServer server(tls);
    LoopbackHttpServer::Response answer(status, location, 0, hold);
    answer.body = body;
    server.setResponses({answer});
    const auto defaults = settings(feedURL.isEmpty() ? server.url() : QUrl(feedURL));
    KSTUpdateChecker checker(*defaults, runningBuild(), m_authority.clientConfiguration());
    checker.setTransferTimeout(std::chrono::milliseconds(500));

    LogCapture log;
    QCOMPARE(checkOnce(checker, Launch), Outcome::Failed);
    QVERIFY(checker.notice() == nullptr);
    // The connection count tells apart a refusal before the network (0) from a failure after the
    // request went out (1).
    QCOMPARE(server.connectionCount(), connections);
    int warnings = 0;
    for (const QString &text : log.texts(KSTLogFlagWarning))
        warnings += text.contains(QStringLiteral("Update check")) ? 1 : 0;
    // Each failed check writes exactly one warning mentioning the update check, whatever the
    // cause.
    QCOMPARE(warnings, 1);
}

void UpdateCheckerTest::atMostOnceADay()
{
    LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
    LoopbackHttpServer::Response answer;
    answer.body = feedBody("3.2", "320");
    server.setResponses({answer});

    // Switched off: never a request, and no check is recorded.
    const auto off = settings(server.url(), false);
    KSTUpdateChecker offChecker(*off, runningBuild(), m_authority.clientConfiguration());
    QCOMPARE(checkOnce(offChecker, Launch), Outcome::NotChecked);
    QVERIFY(!off->contains(KSTAppSettingsKeys::LastUpdateCheckDate));
    QCOMPARE(server.connectionCount(), 0);

    const auto defaults = settings(server.url());
    KSTUpdateChecker checker(*defaults, runningBuild(), m_authority.clientConfiguration());
    // Each row is one launch: the time it happens at and the outcome expected then.
    const struct
    {
        QDateTime now;
        Outcome outcome;
    } launches[] = {
        {Launch, Outcome::UpToDate},
        {Launch.addSecs(3600), Outcome::NotChecked},
        {Launch.addSecs(24 * 3600 - 1), Outcome::NotChecked},
        {Launch.addSecs(24 * 3600), Outcome::UpToDate},
        // The clock was put back a day: the stored date lies ahead and holds nothing off.
        {Launch, Outcome::UpToDate},
    };
    int requests = 0;
    for (const auto &launch : launches) {
        QCOMPARE(checkOnce(checker, launch.now), launch.outcome);
        // A skipped launch sends no request, so the server's request count grows only with checks
        // that ran.
        requests += launch.outcome == Outcome::NotChecked ? 0 : 1;
        QCOMPARE(server.requests().size(), requests);
    }
    // The last check ran at Launch after the clock went back, overwriting the later date recorded
    // before it.
    QCOMPARE(defaults->value(KSTAppSettingsKeys::LastUpdateCheckDate).toDateTime(), Launch);
}

void UpdateCheckerTest::noticeButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<QUrl>>("opened");
    // "Download…" opens the url from the feed; "Not Now" opens nothing.
    QTest::newRow("Download…") << QStringLiteral("Download…")
                               << QList<QUrl>{QUrl(QStringLiteral("https://www.norva.com/kestro/"))};
    QTest::newRow("Not Now") << QStringLiteral("Not Now") << QList<QUrl>();
}

void UpdateCheckerTest::noticeButtons()
{
    QFETCH(QString, button);
    QFETCH(QList<QUrl>, opened);
    LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
    LoopbackHttpServer::Response answer;
    answer.body = feedBody("3.3", "330");
    server.setResponses({answer});
    const auto defaults = settings(server.url());
    KSTUpdateChecker checker(*defaults, runningBuild(), m_authority.clientConfiguration());
    // Installed before the check, so the click below reaches the handler and not the desktop.
    OpenedUrls urls;

    QCOMPARE(checkOnce(checker, Launch), Outcome::UpdateAvailable);
    // A QPointer because the notice is deleted once a button is clicked; the wait below checks for
    // exactly that.
    QPointer<QMessageBox> notice = checker.notice();
    QVERIFY(notice);
    // The full text names both versions with their builds: the feed's 3.3 (330) and the running
    // 3.2 (320).
    QCOMPARE(notice->informativeText(), QStringLiteral("Kestro 3.3 (330) is available. You have 3.2 (320)."));
    clickButton(notice, button);
    QTRY_VERIFY(notice.isNull());
    QCOMPARE(urls.urls, opened);
}

QTEST_MAIN(UpdateCheckerTest)
#include "tst_update_checker.moc"
