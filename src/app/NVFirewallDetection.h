#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QDBusMessage;

// Judges whether the system's firewall keeps receivers from reaching the application's HLS server, whose port
// the system picks. firewalld is asked over D-Bus: the zone of every up, non-loopback interface (its default zone
// when the interface has none), then the zone's settings; a zone counts as open only with target ACCEPT or open
// TCP ports covering all of ip_local_port_range. When reading settings needs an administrator, a zone firewalld
// ships is judged by its shipped target and any other is unknown. Without firewalld, ufw's world-readable
// configuration is read (enabled, default input policy); its rule files cannot be, so allow rules stay unseen.
// Nothing else can be read without privileges: no firewalld and no enabled ufw answers NotBlocking.
//
// Asynchronous on the thread it lives on (the main thread): each D-Bus call has its own time-out and never asks
// for interactive authorization, and the whole check answers Unknown when it has not ended in time. The bus
// connection belongs to the caller.
class NVFirewallDetection final : public QObject
{
    Q_OBJECT

public:
    enum class Verdict {
        NotBlocking, // no firewall found, or one that lets the server's ports in
        Blocking,    // the finding says why
        Unknown,     // no answer in time, or rules we may not read
    };
    struct Result
    {
        Verdict verdict = Verdict::Unknown;
        // One line for the user when blocking: "The firewall zone “public” blocks incoming connections."
        QString finding;
    };
    using Completion = std::function<void(const Result &result)>;

    struct Options
    {
        // The application passes QDBusConnection::systemBus(); without a connection firewalld counts as absent.
        QDBusConnection systemBus{QString()};
        // Where /etc/ufw, /etc/default/ufw and /proc/sys/net/ipv4/ip_local_port_range are read from.
        QString fileRoot = QStringLiteral("/");
        // The interfaces whose zones count; unset: the up, non-loopback interfaces of this machine.
        std::optional<QStringList> interfaces;
        std::chrono::milliseconds callTimeout = std::chrono::seconds(3);
        std::chrono::milliseconds checkTimeout = std::chrono::seconds(5);
    };

    explicit NVFirewallDetection(Options options, QObject *parent = nullptr);
    ~NVFirewallDetection() override;

    // Starts the check; `completion` is called once, from the event loop, never from inside this call. A check
    // still running is abandoned without its completion being called.
    void checkFirewallBlockingMainBundle(Completion completion);

    // What ufw's configuration under `fileRoot` says, or nothing when ufw is not installed there.
    static std::optional<Result> ufwResult(const QString &fileRoot);

    // The firewall settings tool found on PATH (firewall-config, else gufw), empty when there is none.
    static QString firewallSettingsTool();
    // Starts that tool detached; false when there is none or it did not start.
    static bool openFirewallPreferences();

private:
    // The steps of one check: an interface's zone (or the default one), then that zone's settings.
    void askZoneOfInterface(const QString &interface);
    void askDefaultZone();
    void judgeZone(const QString &zone);
    void zoneJudged(const QString &zone, Verdict verdict);
    void callFirewalld(const QString &interface, const QString &member, const QVariantList &arguments,
                       std::function<void(const QDBusMessage &reply)> handler);
    void firewalldAbsent();
    void finish(const Result &result);

    Options m_options;
    Completion m_completion;
    quint64 m_attempt = 0;
    QTimer m_deadline;
    int m_pendingZones = 0;
    std::optional<QString> m_blockingZone;
    bool m_unknown = false;
};
