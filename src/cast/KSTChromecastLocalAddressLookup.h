#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class KSTNetService;

// Finds this computer's address on the route to a cast receiver: a plain TCP connection to the receiver's
// resolved service (its first IPv4 address, else its first IPv6 address), opened only to read its local end and
// closed at once, before any TLS. Receivers accept and drop such connections.
//
// Owned by the Chromecast session. Main thread only.
class KSTChromecastLocalAddressLookup final : public QObject
{
    Q_OBJECT

public:
    // The address (IPv4-mapped addresses as IPv4), or none when the connection could not be made, failed or
    // timed out.
    using Completion = std::function<void(const std::optional<QHostAddress> &address)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    explicit KSTChromecastLocalAddressLookup(std::chrono::milliseconds timeout = kDefaultTimeout,
                                             QObject *parent = nullptr);
    ~KSTChromecastLocalAddressLookup() override;

    // The completion is called exactly once, never before this returns: with the address once connected, with
    // none on failure, on the time-out, for a service without an address, or when a later lookup replaces this
    // one. Destroying the lookup drops a pending completion uncalled. The completion may release the lookup
    // (deleteLater; the session releases it with itself), never delete it.
    void lookUp(const KSTNetService &service, Completion completion);

private:
    void finish(const std::optional<QHostAddress> &address);

    QTcpSocket m_socket;
    QTimer m_timeout;
    Completion m_completion;
    // Numbers the lookups, so that a queued answer of a replaced one finds nothing.
    quint64 m_request = 0;
};
