#pragma once

#include "airplay/KSTAirplaySessionSettings.h"
#include "airplay/KSTHTTPSocket.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class KSTAirplayDevice;

// Where an AirPlay session's connections come from. The first is raced: one attempt to each of the receiver's IPv4
// addresses at once. The first to open wins and becomes the session connection (pipelined); the others are closed
// without a stale mark (they may only have been slower). An attempt that fails in any way before it opens, or times
// out, marks its address stale on the device; when every attempt has failed the race is lost. Later connections go
// to the address that won. Each connection, once open, gets the session's settings (type of service, user agent),
// the device's password and one session id.
//
// Owned by its session (a member); owns the attempts, releasing each with deleteLater, until the winner is taken.
// Holds the device strongly. Main thread only.
class KSTAirplayConnectionPool final : public QObject, public KSTSocketDelegate
{
    Q_OBJECT

public:
    KSTAirplayConnectionPool(std::shared_ptr<KSTAirplayDevice> device, KSTAirplaySessionSettings settings,
                             QObject *parent = nullptr);

    // Starts one attempt per IPv4 address of the device; false when it has none.
    bool start();
    // Ends the race: the attempts are closed and nothing more is reported.
    void cancel();
    // The attempt that won, while `won` is being emitted; the owner takes it then, or it is released.
    KSTHTTPSocket::Ptr takeWinner() { return std::move(m_winner); }

    // A new connection, not yet connecting, to the address that won.
    KSTHTTPSocket::Ptr newSocket() const;
    // Sets up a connection that has just opened.
    void prepare(KSTHTTPSocket *socket);

signals:
    // An attempt opened and every other one is closed; take it with takeWinner().
    void won();
    // Every attempt failed.
    void lost();

protected:
    // KSTSocketDelegate
    void socketDidConnect(KSTSocket *socket) override;
    void socketDidDisconnect(KSTSocket *socket, const std::optional<KSTError> &error) override;
    void socketConnectionDidTimeout(KSTSocket *socket) override;

private:
    void attemptFailed(KSTSocket *socket, const std::optional<KSTError> &error);
    std::vector<KSTHTTPSocket::Ptr>::iterator find(const KSTSocket *socket);

    const std::shared_ptr<KSTAirplayDevice> m_device;
    const KSTAirplaySessionSettings m_settings;
    std::vector<KSTHTTPSocket::Ptr> m_attempts;
    KSTHTTPSocket::Ptr m_winner;
    std::optional<KSTSocketAddress> m_address;
    std::optional<QString> m_sessionId;
};
