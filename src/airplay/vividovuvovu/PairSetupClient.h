#pragma once

#include "airplay/vividovuvovu/Device.h"
#include "airplay/vividovuvovu/ErrCode.h"

#include <memory>

namespace vividovuvovu {

namespace pair {
class SetupClientSession;
}
namespace util {
class Tlv8Container;
}

// One outcome of a pair-setup response: the receiver's error code, the next request body, or the
// receiver's identifier and long-term key once pairing is complete. The other fields stay empty.
class PairSetupResult final
{
public:
    static PairSetupResult withErrCode(errCode code);
    static PairSetupResult withNextRequestBody(QByteArray body);
    static PairSetupResult withServer(QString username, QByteArray longTermPublicKey);

    errCode ErrCode() const { return m_errCode; }
    std::optional<QByteArray> NextRequestBody() const;
    QString ServerUsername() const { return m_serverUsername; }
    std::optional<QByteArray> ServerLTPK() const;

private:
    errCode m_errCode = 0;
    QByteArray m_nextRequestBody;
    QString m_serverUsername;
    QByteArray m_serverLTPK;
};

// The controller side of one pair-setup exchange (M1 to M6) for one PIN. Responses must arrive in
// order: State 4 before a successful M2, or State 6 before a successful M4, is refused.
class PairSetupClient final
{
public:
    PairSetupClient(PairSetupClient &&) noexcept;
    PairSetupClient &operator=(PairSetupClient &&) noexcept;
    ~PairSetupClient();

    QByteArray InitialPairingRequest() const;
    Result<PairSetupResult> HandleResponse(QByteArrayView body);

private:
    friend Result<PairSetupClient> NewSetupClient(const Device &, const QString &);
    PairSetupClient(Device client, std::unique_ptr<pair::SetupClientSession> session);

    Fallible<PairSetupResult> handlePairStepStartResponse(const util::Tlv8Container &response);
    Fallible<PairSetupResult> handlePairStepVerifyResponse(const util::Tlv8Container &response);
    Fallible<PairSetupResult> handleKeyExchange(const util::Tlv8Container &response);

    Device m_client;
    std::unique_ptr<pair::SetupClientSession> m_session;
    int m_completedStep = 0; // State of the last response handled successfully
};

// Draws the SRP secret at once; fails only when the random source or OpenSSL does.
Result<PairSetupClient> NewSetupClient(const Device &client, const QString &pin);

} // namespace vividovuvovu
