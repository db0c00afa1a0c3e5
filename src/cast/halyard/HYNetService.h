#pragma once

#include "cast/halyard/HYError.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

// A DNS-SD service as a cast device needs it: its name, and once resolved its host name, port and
// addresses (IPv6 ones with their scope id). The discovery layer implements it.
class HYNetService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString name() const = 0;
    // Empty until resolved.
    virtual QString hostName() const = 0;
    // -1 until resolved.
    virtual qint64 port() const = 0;
    // In the order the resolver reported them; empty until resolved.
    virtual QList<QHostAddress> addresses() const = 0;
    // Ends in exactly one of the two signals unless stopped first.
    virtual void resolveWithTimeout(std::chrono::milliseconds timeout) = 0;
    virtual void stop() = 0;

signals:
    void didResolveAddress();
    void didNotResolve(const HYError &error);
};
