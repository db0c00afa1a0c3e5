#pragma once

#include "airplay/KSTSocketAddress.h"

#include <QList>
#include <QString>

// What a socket needs of a resolved DNS-SD service: its name for logs and its resolved addresses. The
// discovery layer implements it; tests use a fake.
class KSTResolvedService
{
public:
    virtual ~KSTResolvedService() = default;
    virtual QString name() const = 0;
    // In the order the resolver reported them; each carries the service's port.
    virtual QList<KSTSocketAddress> addresses() const = 0;
    virtual int port() const = 0; // -1 until resolved
};
