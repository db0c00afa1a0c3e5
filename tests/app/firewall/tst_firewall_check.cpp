#include "PrivateFirewallBus.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTFirewallCheck.h"
#include "app/NVFirewallDetection.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Verdict = NVFirewallDetection::Verdict;
Q_DECLARE_METATYPE(Verdict)

namespace {

// A file tree standing for "/": ufw's two files (each only when given) and the local port range.
class FileRoot
{
public:
    FileRoot(const QString &ufwConf, const QString &ufwDefaults)
    {
        write(QStringLiteral("proc/sys/net/ipv4/ip_local_port_range"), QStringLiteral("32768\t60999\n"));
        if (!ufwConf.isNull())
            write(QStringLiteral("etc/ufw/ufw.conf"), ufwConf);
        if (!ufwDefaults.isNull())
            write(QStringLiteral("etc/default/ufw"), ufwDefaults);
    }
    QString path() const { return m_folder.path(); }

private:
    void write(const QString &relative, const QString &text)
    {
        const QString path = m_folder.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir m_folder;
};

const QString UfwOn = QStringLiteral("# /etc/ufw/ufw.conf\n\nENABLED=yes\nLOGLEVEL=low\n");
const QString UfwOff = QStringLiteral("ENABLED=no\nLOGLEVEL=low\n");
QString ufwPolicy(const char *policy)
{
    return QStringLiteral("IPV6=yes\nDEFAULT_INPUT_POLICY=\"%1\"\nDEFAULT_OUTPUT_POLICY=\"ACCEPT\"\n")
        .arg(QLatin1String(policy));
}

NVFirewallDetection::Result runDetection(NVFirewallDetection::Options options)
{
    NVFirewallDetection detection(std::move(options));
    std::optional<NVFirewallDetection::Result> result;
    detection.checkFirewallBlockingMainBundle(
        [&result](const NVFirewallDetection::Result &answer) { result = answer; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000); }();
    return result.value_or(NVFirewallDetection::Result{});
}

} // namespace

class FirewallCheckTest final : public QObject
{
    Q_OBJECT

private slots:
    void detection_data();
    void detection();
    void silentFirewalldEndsUnknownWithoutWaiting_data();
    void silentFirewalldEndsUnknownWithoutWaiting();
    void warning_data();
    void warning();
    void silencedWarningRunsNoCheck();
};

void FirewallCheckTest::detection_data()
{
    QTest::addColumn<bool>("bus");              // a private bus, else none at all
    QTest::addColumn<QStringList>("firewalld"); // the fake's arguments; empty: no firewalld on the bus
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("ufwConf"); // null: not installed
    QTest::addColumn<QString>("ufwDefaults");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("finding");

    const QStringList eth0 = {QStringLiteral("eth0")};
    const QString none;
    const QString zoneFinding = QStringLiteral("The firewall zone “%1” blocks incoming connections.");
    const QString ufwFinding = QStringLiteral("ufw blocks incoming connections by default.");
    const auto fake = [](std::initializer_list<const char *> arguments) {
        QStringList list;
        for (const char *argument : arguments)
            list << QString::fromUtf8(argument);
        return list;
    };

    QTest::newRow("no firewalld, no ufw")
        << true << QStringList() << eth0 << none << none << Verdict::NotBlocking << QString();
    QTest::newRow("no system bus, no ufw")
        << false << QStringList() << eth0 << none << none << Verdict::NotBlocking << QString();
    QTest::newRow("ufw enabled, DROP") << false << QStringList() << eth0 << UfwOn << ufwPolicy("DROP")
                                       << Verdict::Blocking << ufwFinding;
    QTest::newRow("ufw enabled, REJECT") << true << QStringList() << eth0 << UfwOn << ufwPolicy("REJECT")
                                         << Verdict::Blocking << ufwFinding;
    QTest::newRow("ufw enabled, shipped policy file missing")
        << false << QStringList() << eth0 << UfwOn << none << Verdict::Blocking << ufwFinding;
    QTest::newRow("ufw enabled, ACCEPT") << false << QStringList() << eth0 << UfwOn << ufwPolicy("ACCEPT")
                                         << Verdict::NotBlocking << QString();
    QTest::newRow("ufw disabled") << false << QStringList() << eth0 << UfwOff << ufwPolicy("DROP")
                                  << Verdict::NotBlocking << QString();
    QTest::newRow("zone trusted") << true << fake({"--interface", "eth0=trusted", "--zone", "trusted=ACCEPT"}) << eth0
                                  << none << none << Verdict::NotBlocking << QString();
    QTest::newRow("custom zone, target ACCEPT") << true << fake({"--interface", "eth0=lab", "--zone", "lab=ACCEPT"})
                                                << eth0 << none << none << Verdict::NotBlocking << QString();
    QTest::newRow("no zone for the interface: default zone public")
        << true << fake({"--default-zone", "public", "--zone", "public=default,22/tcp"}) << eth0 << none << none
        << Verdict::Blocking << zoneFinding.arg(QStringLiteral("public"));
    QTest::newRow("zone drop") << true << fake({"--interface", "eth0=drop", "--zone", "drop=DROP"}) << eth0 << none
                               << none << Verdict::Blocking << zoneFinding.arg(QStringLiteral("drop"));
    QTest::newRow("ports cover the local range")
        << true << fake({"--interface", "eth0=home", "--zone", "home=default,1024-40000/tcp,40001-65535/tcp"}) << eth0
        << none << none << Verdict::NotBlocking << QString();
    QTest::newRow("ports on udp only") << true
                                       << fake({"--interface", "eth0=home", "--zone", "home=default,1024-65535/udp"})
                                       << eth0 << none << none << Verdict::Blocking
                                       << zoneFinding.arg(QStringLiteral("home"));
    QTest::newRow("ports leave one port out")
        << true << fake({"--interface", "eth0=home", "--zone", "home=default,32768-50000/tcp,50002-60999/tcp"}) << eth0
        << none << none << Verdict::Blocking << zoneFinding.arg(QStringLiteral("home"));
    QTest::newRow("settings denied, shipped public")
        << true << fake({"--mode", "denied", "--interface", "eth0=public"}) << eth0 << none << none << Verdict::Blocking
        << zoneFinding.arg(QStringLiteral("public"));
    QTest::newRow("settings denied, shipped trusted")
        << true << fake({"--mode", "denied", "--interface", "eth0=trusted"}) << eth0 << none << none
        << Verdict::NotBlocking << QString();
    QTest::newRow("settings denied, custom zone") << true << fake({"--mode", "denied", "--interface", "eth0=lab"})
                                                  << eth0 << none << none << Verdict::Unknown << QString();
    QTest::newRow("zone settings failing otherwise")
        << true << fake({"--interface", "eth0=ghost"}) << eth0 << none << none << Verdict::Unknown << QString();
    QTest::newRow("firewalld answers before ufw is read")
        << true << fake({"--interface", "eth0=trusted", "--zone", "trusted=ACCEPT"}) << eth0 << UfwOn
        << ufwPolicy("DROP") << Verdict::NotBlocking << QString();
    QTest::newRow("one of two interfaces blocked")
        << true
        << fake({"--interface", "eth0=trusted", "--interface", "wlan0=drop", "--zone", "trusted=ACCEPT", "--zone",
                 "drop=DROP"})
        << QStringList{QStringLiteral("eth0"), QStringLiteral("wlan0")} << none << none << Verdict::Blocking
        << zoneFinding.arg(QStringLiteral("drop"));
    QTest::newRow("no interface up: the default zone")
        << true << fake({"--default-zone", "block", "--zone", "block=%%REJECT%%"}) << QStringList() << none << none
        << Verdict::Blocking << zoneFinding.arg(QStringLiteral("block"));
}

void FirewallCheckTest::detection()
{
    QFETCH(bool, bus);
    QFETCH(QStringList, firewalld);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, ufwConf);
    QFETCH(QString, ufwDefaults);
    QFETCH(Verdict, verdict);
    QFETCH(QString, finding);

    const FileRoot root(ufwConf, ufwDefaults);
    std::optional<PrivateFirewallBus> privateBus;
    NVFirewallDetection::Options options;
    if (bus) {
        privateBus.emplace(firewalld.isEmpty() ? QString() : QStringLiteral(KST_FAKE_FIREWALLD), firewalld);
        QVERIFY(privateBus->ok());
        options.systemBus = privateBus->connection();
    }
    options.fileRoot = root.path();
    options.interfaces = interfaces;

    const NVFirewallDetection::Result result = runDetection(options);
    QCOMPARE(result.verdict, verdict);
    QCOMPARE(result.finding, finding);
}

void FirewallCheckTest::silentFirewalldEndsUnknownWithoutWaiting_data()
{
    QTest::addColumn<int>("callTimeoutMs");
    QTest::addColumn<int>("checkTimeoutMs");
    QTest::newRow("each call times out") << 3000 << 60000;
    QTest::newRow("the whole check times out") << 60000 << 5000;
}

void FirewallCheckTest::silentFirewalldEndsUnknownWithoutWaiting()
{
    QFETCH(int, callTimeoutMs);
    QFETCH(int, checkTimeoutMs);
    PrivateFirewallBus privateBus(QStringLiteral(KST_FAKE_FIREWALLD),
                                  {QStringLiteral("--mode"), QStringLiteral("silent")});
    QVERIFY(privateBus.ok());
    const FileRoot root(UfwOn, ufwPolicy("DROP"));
    NVFirewallDetection::Options options;
    options.systemBus = privateBus.connection();
    options.fileRoot = root.path();
    options.interfaces = QStringList{QStringLiteral("eth0")};
    options.callTimeout = std::chrono::milliseconds(callTimeoutMs);
    options.checkTimeout = std::chrono::milliseconds(checkTimeoutMs);

    NVFirewallDetection detection(options);
    std::optional<NVFirewallDetection::Result> result;
    detection.checkFirewallBlockingMainBundle(
        [&result](const NVFirewallDetection::Result &answer) { result = answer; });
    // The event loop runs on while firewalld says nothing: a check that waited would answer before this timer.
    std::optional<bool> answeredBeforeTheLoopRan;
    QTimer::singleShot(0, [&] { answeredBeforeTheLoopRan = result.has_value(); });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QCOMPARE(answeredBeforeTheLoopRan, std::optional<bool>(false));
    QCOMPARE(result->verdict, Verdict::Unknown);
}

void FirewallCheckTest::warning_data()
{
    QTest::addColumn<QString>("tool"); // the settings tool on PATH, or none
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("silence");

    QTest::newRow("no tool: Continue") << QString() << QStringLiteral("Continue") << false;
    QTest::newRow("Continue, silenced") << QStringLiteral("firewall-config") << QStringLiteral("Continue") << true;
    QTest::newRow("firewall-config opened")
        << QStringLiteral("firewall-config") << QStringLiteral("Open Firewall Settings") << false;
    QTest::newRow("gufw opened, silenced")
        << QStringLiteral("gufw") << QStringLiteral("Open Firewall Settings") << true;
}

void FirewallCheckTest::warning()
{
    QFETCH(QString, tool);
    QFETCH(QString, button);
    QFETCH(bool, silence);

    QTemporaryDir folder;
    const QString toolFolder = folder.filePath(QStringLiteral("bin"));
    const QString marker = folder.filePath(QStringLiteral("tool-started"));
    QDir().mkpath(toolFolder);
    if (!tool.isEmpty()) {
        QFile script(toolFolder + QLatin1Char('/') + tool);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", toolFolder.toUtf8());
    const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });

    const FileRoot root(UfwOn, ufwPolicy("DROP"));
    KSTUserDefaults defaults(folder.filePath(QStringLiteral("Kestro.ini")));
    NVFirewallDetection::Options options;
    options.fileRoot = root.path();
    KSTFirewallCheck check(defaults, options);
    QSignalSpy checked(&check, &KSTFirewallCheck::checked);
    check.checkFirewallStatus();
    QTRY_VERIFY(check.alert() != nullptr);
    QPointer<QMessageBox> alert = check.alert();

    QCOMPARE(alert->text(), QStringLiteral("Your computer's firewall settings prevent you from using Kestro."));
    QVERIFY(alert->informativeText().endsWith(QStringLiteral("\nufw blocks incoming connections by default.")));
    QStringList titles;
    for (QAbstractButton *candidate : alert->buttons())
        titles << candidate->text();
    titles.sort();
    const QStringList expectedTitles = tool.isEmpty()
        ? QStringList{QStringLiteral("Continue")}
        : QStringList{QStringLiteral("Continue"), QStringLiteral("Open Firewall Settings")};
    QCOMPARE(titles, expectedTitles);
    QCOMPARE(alert->checkBox()->text(), QStringLiteral("Do not show this message again"));

    alert->checkBox()->setChecked(silence);
    for (QAbstractButton *candidate : alert->buttons()) {
        if (candidate->text() == button)
            candidate->click();
    }
    QTRY_VERIFY(alert.isNull());
    QCOMPARE(defaults.boolValue(KSTAppSettingsKeys::SuppressFirewallWarning), silence);
    if (button == QLatin1String("Open Firewall Settings"))
        QTRY_VERIFY(QFile::exists(marker));
    QCOMPARE(checked.count(), 1);
}

void FirewallCheckTest::silencedWarningRunsNoCheck()
{
    QTemporaryDir folder;
    const FileRoot root(UfwOn, ufwPolicy("DROP"));
    NVFirewallDetection::Options options;
    options.fileRoot = root.path();
    KSTUserDefaults silenced(folder.filePath(QStringLiteral("silenced.ini")));
    silenced.setValue(KSTAppSettingsKeys::SuppressFirewallWarning, true);
    KSTUserDefaults fresh(folder.filePath(QStringLiteral("fresh.ini")));
    KSTFirewallCheck silencedCheck(silenced, options);
    KSTFirewallCheck freshCheck(fresh, options);
    QSignalSpy silencedChecked(&silencedCheck, &KSTFirewallCheck::checked);
    QSignalSpy freshChecked(&freshCheck, &KSTFirewallCheck::checked);

    silencedCheck.checkFirewallStatus();
    freshCheck.checkFirewallStatus();
    // Both answer from the same files in the order they started; the second answering means the first did not.
    QTRY_COMPARE(freshChecked.count(), 1);
    QVERIFY(freshCheck.alert() != nullptr);
    QCOMPARE(silencedChecked.count(), 0);
    QVERIFY(silencedCheck.alert() == nullptr);
}

QTEST_MAIN(FirewallCheckTest)
#include "tst_firewall_check.moc"
