#include "app/KSTScriptingAdaptor.h"

#include "app/KSTBusObject.h"
#include "app/KSTScriptingAdditions.h"
#include "app/KSTScriptingTarget.h"
#include "util/KSTMainThread.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

KSTScriptingAdaptor::KSTScriptingAdaptor(KSTScriptingTarget *target, KSTBusObject &object, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_object(object)
{
    m_object.addInterface(this);
}

KSTScriptingAdaptor::~KSTScriptingAdaptor()
{
    m_object.removeInterface(this);
}

QString KSTScriptingAdaptor::introspection() const
{
    return QStringLiteral(
        "  <interface name=\"com.norva.kestro\">\n"
        "    <method name=\"togglePlay\"/>\n"
        "    <method name=\"stop\"/>\n"
        "    <method name=\"previous\"/>\n"
        "    <method name=\"next\"/>\n"
        "    <method name=\"open\">\n"
        "      <arg name=\"uris\" type=\"as\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <signal name=\"playerStateChanged\">\n"
        "      <arg name=\"state\" type=\"a{sv}\"/>\n"
        "    </signal>\n"
        "    <property name=\"playerState\" type=\"u\" access=\"read\">\n"
        "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
        "    </property>\n"
        "    <property name=\"playerPosition\" type=\"d\" access=\"readwrite\">\n"
        "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
        "    </property>\n"
        "    <property name=\"currentMovieTitle\" type=\"s\" access=\"read\">\n"
        "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
        "    </property>\n"
        "    <property name=\"currentMovieDuration\" type=\"d\" access=\"read\">\n"
        "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"false\"/>\n"
        "    </property>\n"
        "  </interface>\n");
}

bool KSTScriptingAdaptor::call(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString member = message.member();
    const QString signature = message.signature();
    if (signature.isEmpty()) {
        void (*command)(KSTScriptingTarget *) = nullptr;
        if (member == QLatin1String("togglePlay"))
            command = KSTScriptingAdditions::togglePlay;
        else if (member == QLatin1String("stop"))
            command = KSTScriptingAdditions::stop;
        else if (member == QLatin1String("previous"))
            command = KSTScriptingAdditions::previous;
        else if (member == QLatin1String("next"))
            command = KSTScriptingAdditions::next;
        if (!command)
            return false;
        command(m_target);
        connection.send(message.createReply());
        return true;
    }
    if (member != QLatin1String("open") || signature != QLatin1String("as"))
        return false;
    QString refusal;
    const std::optional<QList<QUrl>> urls =
        KSTScriptingAdditions::fileURLsToOpen(message.arguments().value(0).toStringList(), &refusal);
    if (!urls) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, refusal));
        return true;
    }
    connection.send(message.createReply());
    // Opening may make and show a window: the caller has its answer first.
    KSTMainThread::post(m_target, [target = m_target.data(), urls = *urls] { target->openURLs(urls); });
    return true;
}

QVariantMap KSTScriptingAdaptor::properties() const
{
    return {
        {QStringLiteral("playerState"), QVariant::fromValue(KSTScriptingAdditions::playerState(m_target))},
        {QStringLiteral("playerPosition"), KSTScriptingAdditions::playerPosition(m_target)},
        {QStringLiteral("currentMovieTitle"), KSTScriptingAdditions::currentMovieTitle(m_target)},
        {QStringLiteral("currentMovieDuration"), KSTScriptingAdditions::currentMovieDuration(m_target)},
    };
}

QDBusError KSTScriptingAdaptor::setProperty(const QString &name, const QVariant &value)
{
    if (name != QLatin1String("playerPosition"))
        return KSTBusInterface::setProperty(name, value);
    // Numbers only: a string or a boolean is no position, even one QVariant could convert.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return QDBusError(QDBusError::InvalidArgs,
                          QStringLiteral("playerPosition takes a number of seconds (D-Bus type d), not a value of "
                                         "type %1")
                              .arg(value.metaType() == QMetaType::fromType<QDBusArgument>()
                                       ? qvariant_cast<QDBusArgument>(value).currentSignature()
                                       : QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()))));
    }
    const double seconds = value.toDouble();
    if (!KSTScriptingAdditions::setPlayerPosition(m_target, seconds))
        return QDBusError(QDBusError::InvalidArgs,
                          QStringLiteral("playerPosition takes a finite number of seconds, not %1").arg(seconds));
    return {};
}
