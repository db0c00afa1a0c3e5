#pragma once

#include <QHashFunctions>
#include <QString>

// The identity of one announced service: instance name, type and domain. Type and domain are kept with their
// final dot ("_airplay._tcp.", "local."), so that "local" and "local." are one domain; an empty domain is
// "local.". The name is kept as announced (it may hold ".", "\" and any UTF-8). A value: copied freely, used on
// any thread.
class KSTDNSSDServiceKey final
{
public:
    KSTDNSSDServiceKey(QString name, const QString &type, const QString &domain);

    const QString &name() const { return m_name; }
    const QString &type() const { return m_type; }
    const QString &domain() const { return m_domain; }

    // A type or domain as DNS-SD is given it, with its final dot.
    static QString withFinalDot(const QString &label);
    // A type or domain as Avahi spells it, without its final dot.
    static QString withoutFinalDot(const QString &label);

    friend bool operator==(const KSTDNSSDServiceKey &, const KSTDNSSDServiceKey &) = default;
    friend size_t qHash(const KSTDNSSDServiceKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.m_name, key.m_type, key.m_domain);
    }

private:
    QString m_name;
    QString m_type;
    QString m_domain;
};
