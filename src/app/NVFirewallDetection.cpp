/*
 * Estimates whether the host firewall would block incoming connections. It asks firewalld over the
 * system D-Bus and falls back to ufw's configuration files when firewalld is absent. A check asks
 * for the zone of each up interface, or the default zone, then for each zone's settings;
 * zoneJudged counts the answers down and finish delivers one Result. m_attempt tags every call, so
 * replies from an earlier check or arriving after finish are dropped. The deadline timer finishes
 * with Unknown when answers are too slow.
 */
#include "app/NVFirewallDetection.h"

#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString FirewalldService = QStringLiteral("org.fedoraproject.FirewallD1");
const QString FirewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString FirewalldInterface = QStringLiteral("org.fedoraproject.FirewallD1");
const QString ZoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");

// Replies that mean there is no firewalld to ask (rather than one that did not answer).
bool meansNoFirewalld(const QDBusMessage &reply)
{
    // Any other error, such as a timeout or a refused access, goes on to the caller's handler as
    // an unanswered call rather than a missing firewalld.
    const QString name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::ServiceUnknown)
        || name == QDBusError::errorString(QDBusError::Disconnected)
        || name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The targets of the zones firewalld 1.3 ships, for when their settings may not be read. "default" rejects what
// no listed service allows, and no shipped zone opens the high ports the server listens on.
std::optional<NVFirewallDetection::Verdict> shippedZoneVerdict(const QString &zone)
{
    using Verdict = NVFirewallDetection::Verdict;
    // Answers nothing for zones not listed here, including user-made ones, and the caller turns
    // that into Unknown.
    if (zone == QLatin1String("trusted"))
        return Verdict::NotBlocking;
    static const QStringList closed = {QStringLiteral("block"),    QStringLiteral("dmz"),  QStringLiteral("drop"),
                                       QStringLiteral("external"), QStringLiteral("home"), QStringLiteral("internal"),
                                       QStringLiteral("public"),   QStringLiteral("work")};
    if (closed.contains(zone))
        return Verdict::Blocking;
    return std::nullopt;
}

// The range the system picks listening ports from; Linux's default when it cannot be read.
std::pair<int, int> localPortRange(const QString &fileRoot)
{
    // Resolved relative to fileRoot, so "/" reads the live kernel setting and any other root reads
    // a copy of that tree.
    QFile file(QDir(fileRoot).filePath(QStringLiteral("proc/sys/net/ipv4/ip_local_port_range")));
    if (file.open(QIODevice::ReadOnly)) {
        // The file holds two numbers separated by whitespace, such as "32768\t60999\n", which
        // simplified turns into "32768 60999".
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        bool firstOk = false, lastOk = false;
        const int first = fields.value(0).toInt(&firstOk);
        const int last = fields.value(1).toInt(&lastOk);
        // A malformed or reversed pair falls through to the default.
        if (firstOk && lastOk && first <= last)
            return {first, last};
    }
    return {32768, 60999};
}

// Whether the zone's TCP ports ("port" or "first-last") cover every port of `range`.
bool portsCover(const QList<std::pair<QString, QString>> &ports, std::pair<int, int> range)
{
    std::vector<std::pair<int, int>> intervals;
    for (const auto &[port, protocol] : ports) {
        // Only tcp entries can admit a TCP connection, so others are skipped.
        if (protocol != QLatin1String("tcp"))
            continue;
        const QStringList ends = port.split(QLatin1Char('-'));
        bool firstOk = false, lastOk = true;
        const int first = ends.value(0).toInt(&firstOk);
        // A single port becomes a one-port interval. An entry such as "80-x" fails lastOk and is
        // dropped.
        const int last = ends.size() > 1 ? ends.value(1).toInt(&lastOk) : first;
        if (firstOk && lastOk && first <= last)
            intervals.emplace_back(first, last);
    }
    // Sorted by start, the intervals are swept once, with next holding the lowest port of the
    // range not yet covered.
    std::sort(intervals.begin(), intervals.end());
    int next = range.first;
    for (const auto &[first, last] : intervals) {
        // A gap before next leaves some port of the range closed. With range 32768–60999,
        // "1024-40000" moves next to 40001, and "40001-61000" moves it to 61001, past 60999, so
        // the answer is true. Had the second interval begun at 40002, this break would answer
        // false.
        if (first > next)
            break;
        next = std::max(next, last + 1);
        if (next > range.second)
            return true;
    }
    return false;
}

QList<std::pair<QString, QString>> portsFromSettings(const QVariant &value)
{
    QList<std::pair<QString, QString>> ports;
    // Anything that is not a D-Bus array, including a missing key, yields an empty list, which
    // covers nothing.
    if (!value.canConvert<QDBusArgument>())
        return ports;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return ports;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString port, protocol;
        argument.beginStructure();
        argument >> port >> protocol;
        argument.endStructure();
        ports.append({port, protocol});
    }
    argument.endArray();
    return ports;
}

QStringList upInterfaces()
{
    QStringList names;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Loopback is left out because a receiver on another machine cannot reach it, and
        // interfaces that are down are not asked about.
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack))
            names << interface.name();
    }
    return names;
}

// KEY=value lines of a shell-style configuration file, quotes removed; nothing when it cannot be read.
std::optional<QHash<QString, QString>> readAssignments(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QHash<QString, QString> values;
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Comment lines and lines with no key before '=' are skipped; a later assignment of the
        // same key replaces an earlier one.
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        // Only matching outer quotes are stripped: KEY="yes" gives yes, while KEY="yes' keeps both
        // marks.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(equals).trimmed(), value);
    }
    return values;
}

QString zoneFinding(const QString &zone)
{
    return NVFirewallDetection::tr("The firewall zone “%1” blocks incoming connections.").arg(zone);
}

} // namespace

NVFirewallDetection::NVFirewallDetection(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_deadline.setSingleShot(true);
    // finish stops this timer, so it fires only while a check is still open, whatever calls are
    // pending.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Firewall check: no answer in time");
        finish({Verdict::Unknown, {}});
    });
}

NVFirewallDetection::~NVFirewallDetection() = default;

void NVFirewallDetection::checkFirewallBlockingMainBundle(Completion completion)
{
    // Each check gets a new number, and replies tagged with an older one are ignored. A check
    // started while another runs replaces that one's completion and counters.
    ++m_attempt;
    m_completion = std::move(completion);
    m_pendingZones = 0;
    m_blockingZone.reset();
    m_unknown = false;
    m_deadline.start(m_options.checkTimeout);
    // With no bus, firewalld cannot be asked, and the ufw files decide.
    if (!m_options.systemBus.isConnected()) {
        firewalldAbsent();
        return;
    }
    const QStringList interfaces = m_options.interfaces.value_or(upInterfaces());
    if (interfaces.isEmpty()) {
        // No interface yet: one that comes up lands in the default zone.
        m_pendingZones = 1;
        askDefaultZone();
        return;
    }
    // One pending answer per interface; zoneJudged finishes the check when the count reaches zero.
    m_pendingZones = int(interfaces.size());
    for (const QString &interface : interfaces)
        askZoneOfInterface(interface);
}

void NVFirewallDetection::callFirewalld(const QString &interface, const QString &member, const QVariantList &arguments,
                                        std::function<void(const QDBusMessage &reply)> handler)
{
    QDBusMessage call = QDBusMessage::createMethodCall(FirewalldService, FirewalldPath, interface, member);
    call.setArguments(arguments);
    // A polkit prompt at launch would be worse than not knowing.
    call.setInteractiveAuthorizationAllowed(false);
    auto *watcher =
        new QDBusPendingCallWatcher(m_options.systemBus.asyncCall(call, int(m_options.callTimeout.count())), this);
    // Captured by value, so the reply handler can tell whether this check is still the open one.
    const quint64 attempt = m_attempt;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt, handler = std::move(handler)] {
        // Deleted later because it is the sender of the signal being handled.
        watcher->deleteLater();
        // A stale reply belongs to a check that was replaced, finished or timed out; each of these
        // bumped m_attempt or cleared the completion.
        if (attempt != m_attempt || !m_completion)
            return;
        const QDBusMessage reply = watcher->reply();
        if (meansNoFirewalld(reply)) {
            // One reply meaning firewalld is absent ends the whole check, even with other zones
            // pending. Their replies then fail the attempt test above.
            firewalldAbsent();
            return;
        }
        handler(reply);
    });
}

void NVFirewallDetection::askZoneOfInterface(const QString &interface)
{
    callFirewalld(ZoneInterface, QStringLiteral("getZoneOfInterface"), {interface},
                  [this, interface](const QDBusMessage &reply) {
                      if (reply.type() != QDBusMessage::ReplyMessage) {
                          KST_LOG_WARN(KSTLogContextGeneral, this, "Firewall check: no zone for %s: %s",
                                       qUtf8Printable(interface), qUtf8Printable(reply.errorName()));
                          zoneJudged({}, Verdict::Unknown);
                          return;
                      }
                      const QString zone = reply.arguments().value(0).toString();
                      // An interface without a zone of its own uses the default zone, and that
                      // answer still fills this interface's single pending slot.
                      if (zone.isEmpty())
                          askDefaultZone();
                      else
                          judgeZone(zone);
                  });
}

void NVFirewallDetection::askDefaultZone()
{
    callFirewalld(FirewalldInterface, QStringLiteral("getDefaultZone"), {}, [this](const QDBusMessage &reply) {
        const QString zone = reply.arguments().value(0).toString();
        // An error reply or an empty zone name leaves this interface Unknown.
        if (reply.type() != QDBusMessage::ReplyMessage || zone.isEmpty()) {
            KST_LOG_WARN(KSTLogContextGeneral, this, "Firewall check: no default zone: %s",
                         qUtf8Printable(reply.errorName()));
            zoneJudged({}, Verdict::Unknown);
            return;
        }
        judgeZone(zone);
    });
}

void NVFirewallDetection::judgeZone(const QString &zone)
{
    callFirewalld(ZoneInterface, QStringLiteral("getZoneSettings2"), {zone}, [this, zone](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // Reading settings needs an administrator under Debian's polkit policy.
            const std::optional<Verdict> shipped = shippedZoneVerdict(zone);
            KST_LOG_INFO(KSTLogContextGeneral, this, "Firewall check: settings of zone %s not readable (%s)",
                         qUtf8Printable(zone), qUtf8Printable(reply.errorName()));
            zoneJudged(zone, shipped.value_or(Verdict::Unknown));
            return;
        }
        const QVariantMap settings = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        // A zone whose target is ACCEPT admits everything. Otherwise it counts as open only if its
        // TCP ports span the whole local port range, since the listening port may be any of them.
        const QString target = settings.value(QStringLiteral("target")).toString();
        const bool open = target == QLatin1String("ACCEPT")
            || portsCover(portsFromSettings(settings.value(QStringLiteral("ports"))),
                          localPortRange(m_options.fileRoot));
        zoneJudged(zone, open ? Verdict::NotBlocking : Verdict::Blocking);
    });
}

void NVFirewallDetection::zoneJudged(const QString &zone, Verdict verdict)
{
    // Only the first blocking zone is kept, and it names the finding.
    if (verdict == Verdict::Blocking && !m_blockingZone)
        m_blockingZone = zone;
    if (verdict == Verdict::Unknown)
        m_unknown = true;
    // Counted down once per interface; until it reaches zero, answers are only gathered.
    if (--m_pendingZones > 0)
        return;
    // One interface a receiver cannot come through is worth a warning even when others are unknown.
    if (m_blockingZone)
        finish({Verdict::Blocking, zoneFinding(*m_blockingZone)});
    else
        finish({m_unknown ? Verdict::Unknown : Verdict::NotBlocking, {}});
}

void NVFirewallDetection::firewalldAbsent()
{
    // Without ufw.conf no known firewall is left, and the result is NotBlocking.
    finish(ufwResult(m_options.fileRoot).value_or(Result{Verdict::NotBlocking, {}}));
}

std::optional<NVFirewallDetection::Result> NVFirewallDetection::ufwResult(const QString &fileRoot)
{
    const QDir root(fileRoot);
    const std::optional<QHash<QString, QString>> conf =
        readAssignments(root.filePath(QStringLiteral("etc/ufw/ufw.conf")));
    if (!conf)
        return std::nullopt;
    // Anything but ENABLED=yes, in any letter case, means ufw is off.
    if (conf->value(QStringLiteral("ENABLED")).compare(QLatin1String("yes"), Qt::CaseInsensitive) != 0)
        return Result{Verdict::NotBlocking, {}};
    // ufw ships "DROP"; a missing file keeps that.
    const QString policy = readAssignments(root.filePath(QStringLiteral("etc/default/ufw")))
                               .value_or(QHash<QString, QString>())
                               .value(QStringLiteral("DEFAULT_INPUT_POLICY"), QStringLiteral("DROP"))
                               .toUpper();
    // Any other policy, such as DROP or REJECT, counts as blocking.
    if (policy == QLatin1String("ACCEPT"))
        return Result{Verdict::NotBlocking, {}};
    return Result{Verdict::Blocking, tr("ufw blocks incoming connections by default.")};
}

QString NVFirewallDetection::firewallSettingsTool()
{
    // The first of the two tools found on the PATH is used.
    for (const QString &name : {QStringLiteral("firewall-config"), QStringLiteral("gufw")}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool NVFirewallDetection::openFirewallPreferences()
{
    const QString tool = firewallSettingsTool();
    if (tool.isEmpty())
        return false;
    // Started detached with no arguments. A tool that is found but fails to start is logged and
    // reported as false.
    if (!QProcess::startDetached(tool, {})) {
        KST_LOG_WARN(KSTLogContextGeneral, nullptr, "Could not start %s", qUtf8Printable(tool));
        return false;
    }
    return true;
}

void NVFirewallDetection::finish(const Result &result)
{
    // Returns when no check is open, so each check's completion runs at most once.
    if (!m_completion)
        return;
    // Bumping the attempt here makes every reply still in flight for this check stale.
    ++m_attempt;
    m_deadline.stop();
    // Cleared before posting, so the completion runs once and a new check can begin before it is
    // delivered.
    Completion completion = std::exchange(m_completion, nullptr);
    // From the event loop: without a system bus the answer is known inside the call that asked.
    KSTMainThread::post(this, [completion = std::move(completion), result] { completion(result); });
}
