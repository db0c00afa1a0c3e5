#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One running receiver application, as listed in a receiver status. Members of the wrong JSON type read
// as absent. Each record gets a new client id: the source id of everything sent to this application.
class HYApplication final
{
public:
    explicit HYApplication(const QJsonObject &dictionary);

    // "client-N" with N uniformly drawn from 11111..99998.
    static QString randomClientID();

    const std::optional<QString> &applicationID() const { return m_applicationID; }
    const std::optional<QString> &displayName() const { return m_displayName; }
    const QStringList &namespaces() const { return m_namespaces; }
    const std::optional<QString> &sessionID() const { return m_sessionID; }
    const std::optional<QString> &statusText() const { return m_statusText; }
    const std::optional<QString> &transportID() const { return m_transportID; }
    const QString &sourceID() const { return m_sourceID; }

    // Only an application with a transport id and a session id can be connected to and stopped.
    bool canBeJoined() const { return m_transportID && m_sessionID; }

private:
    std::optional<QString> m_applicationID;
    std::optional<QString> m_displayName;
    QStringList m_namespaces;
    std::optional<QString> m_sessionID;
    std::optional<QString> m_statusText;
    std::optional<QString> m_transportID;
    QString m_sourceID;
};
