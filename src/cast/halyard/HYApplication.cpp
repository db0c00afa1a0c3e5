/*
 * Reads one application entry of a receiver status JSON object into optional fields, and gives
 * each record a fresh random client id that becomes the source id of messages sent to that
 * application.
 */
#include "cast/halyard/HYApplication.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace {

// A missing key and a value of another type, such as a number, both read as absent.
std::optional<QString> stringMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

HYApplication::HYApplication(const QJsonObject &dictionary)
    : m_applicationID(stringMember(dictionary, "appId"))
    , m_displayName(stringMember(dictionary, "displayName"))
    , m_sessionID(stringMember(dictionary, "sessionId"))
    , m_statusText(stringMember(dictionary, "statusText"))
    , m_transportID(stringMember(dictionary, "transportId"))
    , m_sourceID(randomClientID())
{
    // Namespace entries without a string name are skipped; a missing "namespaces" array gives an
    // empty list.
    for (const QJsonValue &entry : dictionary.value("namespaces").toArray()) {
        const QJsonValue name = entry.toObject().value("name");
        if (name.isString())
            m_namespaces.append(name.toString());
    }
}

QString HYApplication::randomClientID()
{
    // bounded(88888) yields 0 to 88887, so the ids run from "client-11111" to "client-99998".
    return QStringLiteral("client-%1").arg(11111 + QRandomGenerator::global()->bounded(88888));
}
