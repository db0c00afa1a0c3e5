// A stand-in for firewalld on the bus of DBUS_SESSION_BUS_ADDRESS: owns org.fedoraproject.FirewallD1 and answers
// getDefaultZone, getZoneOfInterface and getZoneSettings2 from its command line, then prints "ready".
//
//   --default-zone ZONE
//   --interface IFACE=ZONE            (repeatable; other interfaces are in no zone: "")
//   --zone ZONE=TARGET[,PORT/PROTO…]  (repeatable; PORT is "n" or "first-last"; other zones are invalid)
//   --mode answer|denied|silent       (denied: getZoneSettings2 needs an administrator; silent: never replies)
//   --delay-ms N                      (every reply waits this long)

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QTimer>

#include <cstdio>

namespace {

struct FirewallPort
{
    QString port;
    QString protocol;
};

} // namespace

Q_DECLARE_METATYPE(FirewallPort)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const FirewallPort &port)
{
    argument.beginStructure();
    argument << port.port << port.protocol;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FirewallPort &port)
{
    argument.beginStructure();
    argument >> port.port >> port.protocol;
    argument.endStructure();
    return argument;
}

struct Table
{
    QString defaultZone;
    QHash<QString, QString> interfaceZones;
    QHash<QString, QVariantMap> zoneSettings;
    QString mode;
    int delayMs = 0;
};

class FakeFirewalld final : public QDBusVirtualObject
{
public:
    explicit FakeFirewalld(Table table)
        : m_table(std::move(table))
    {
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_table.mode == QLatin1String("silent"))
            return true;
        const QString member = message.member();
        const QString argument = message.arguments().value(0).toString();
        QDBusMessage reply;
        if (member == QLatin1String("getDefaultZone")) {
            reply = message.createReply(m_table.defaultZone);
        } else if (member == QLatin1String("getZoneOfInterface")) {
            reply = message.createReply(m_table.interfaceZones.value(argument));
        } else if (member == QLatin1String("getZoneSettings2")) {
            if (m_table.mode == QLatin1String("denied"))
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit.Error.NotAuthorized"),
                                                 QStringLiteral("org.fedoraproject.FirewallD1.config.info"));
            else if (!m_table.zoneSettings.contains(argument))
                reply = message.createErrorReply(QStringLiteral("org.fedoraproject.FirewallD1.Exception"),
                                                 QStringLiteral("INVALID_ZONE: ") + argument);
            else
                reply = message.createReply(QVariant::fromValue(m_table.zoneSettings.value(argument)));
        } else {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
        }
        QTimer::singleShot(m_table.delayMs, [connection, reply] { QDBusConnection(connection).send(reply); });
        return true;
    }

private:
    const Table m_table;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<FirewallPort>();
    qDBusRegisterMetaType<QList<FirewallPort>>();
    QCommandLineParser parser;
    const QCommandLineOption defaultZone(QStringLiteral("default-zone"), {}, QStringLiteral("zone"));
    const QCommandLineOption interface(QStringLiteral("interface"), {}, QStringLiteral("iface=zone"));
    const QCommandLineOption zone(QStringLiteral("zone"), {}, QStringLiteral("zone=target"));
    const QCommandLineOption mode(QStringLiteral("mode"), {}, QStringLiteral("mode"), QStringLiteral("answer"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"), {}, QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({defaultZone, interface, zone, mode, delay});
    parser.process(application);

    Table table;
    table.defaultZone = parser.value(defaultZone);
    table.mode = parser.value(mode);
    table.delayMs = parser.value(delay).toInt();
    for (const QString &entry : parser.values(interface))
        table.interfaceZones.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    for (const QString &entry : parser.values(zone)) {
        const QStringList fields = entry.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QList<FirewallPort> ports;
        for (const QString &port : fields.mid(1))
            ports.append({port.section(QLatin1Char('/'), 0, 0), port.section(QLatin1Char('/'), 1)});
        table.zoneSettings.insert(
            entry.section(QLatin1Char('='), 0, 0),
            {{QStringLiteral("target"), fields.value(0)}, {QStringLiteral("ports"), QVariant::fromValue(ports)}});
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeFirewalld service(table);
    if (!bus.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), &service)
        || !bus.registerService(QStringLiteral("org.fedoraproject.FirewallD1"))) {
        std::fprintf(stderr, "kst_fake_firewalld: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
