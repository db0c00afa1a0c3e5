#include "playback/dnssd/KSTDNSSDServiceKey.h"

KSTDNSSDServiceKey::KSTDNSSDServiceKey(QString name, const QString &type, const QString &domain)
    : m_name(std::move(name))
    , m_type(withFinalDot(type))
    , m_domain(domain.isEmpty() ? QStringLiteral("local.") : withFinalDot(domain))
{
}

QString KSTDNSSDServiceKey::withFinalDot(const QString &label)
{
    return label.endsWith(u'.') ? label : label + u'.';
}

QString KSTDNSSDServiceKey::withoutFinalDot(const QString &label)
{
    return label.endsWith(u'.') ? label.chopped(1) : label;
}
