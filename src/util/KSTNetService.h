#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>

// One service announced by DNS service discovery, as the receiver devices need it: its identity (name, type,
// domain), once resolved its host name, port and addresses, resolution with a time-out, and its TXT record.
// The discovery layer implements it; tests script it.
//
// Threads: main thread only; every signal is emitted there. Owned by the device made for it.
class KSTNetService : public QObject
{
    Q_OBJECT

public:
    // The failure code of a resolution that ran out of time.
    static constexpr int TimeoutErrorCode = -72007;

    using QObject::QObject;

    virtual QString name() const = 0;
    virtual QString type() const = 0;
    virtual QString domain() const = 0;
    // Empty until resolved.
    virtual QString hostName() const = 0;
    // -1 until resolved.
    virtual qint64 port() const = 0;
    // IPv4 addresses before IPv6 ones (a link-local one with the scope it was found on); empty until resolved.
    virtual QList<QHostAddress> addresses() const = 0;
    // Reports each address found (`didResolveAddress`) until the resolution ends: with a failure
    // (`didNotResolve`, the time-out as TimeoutErrorCode) and nothing after it, or with `didStop` after stop() of a
    // running resolution or the loss of the discovery daemon. Reports come on a later turn, never from inside a call.
    virtual void resolveWithTimeout(std::chrono::milliseconds timeout) = 0;
    virtual void stop() = 0;
    // While on, the current TXT record and every later change come as `didUpdateTXTRecordData`.
    virtual void setMonitoringTXTRecord(bool monitoring) = 0;

    // Services standing for the same announced service compare equal and hash alike. Type and domain compare
    // without a final dot: Avahi reports "local" where a service made by name says "local.".
    bool isEqual(const KSTNetService &other) const
    {
        return name() == other.name() && withoutFinalDot(type()) == withoutFinalDot(other.type())
            && withoutFinalDot(domain()) == withoutFinalDot(other.domain());
    }
    size_t hash() const { return qHashMulti(0, name(), withoutFinalDot(type()), withoutFinalDot(domain())); }

signals:
    void didResolveAddress();
    void didNotResolve(const QString &errorDomain, int errorCode);
    void didStop();
    void didUpdateTXTRecordData(const QByteArray &data);

private:
    static QStringView withoutFinalDot(const QString &text)
    {
        return text.endsWith(u'.') ? QStringView(text).chopped(1) : QStringView(text);
    }
};
