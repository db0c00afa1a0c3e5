#pragma once

#include "airplay/vividovuvovu/Device.h"
#include "airplay/vividovuvovu/ErrCode.h"
#include "airplay/vividovuvovu/SecureSession.h"

#include <memory>

namespace vividovuvovu {

namespace pair {
class VerifySession;
}
namespace util {
class Tlv8Container;
}

// One outcome of a pair-verify response: the receiver's error code, the next request body, or the
// secure session of the verified connection. The other fields stay empty.
class PairVerifyResult final
{
public:
    static PairVerifyResult withErrCode(errCode code);
    static PairVerifyResult withNextRequestBody(QByteArray body);
    static PairVerifyResult withSecureSession(std::shared_ptr<vividovuvovu::SecureSession> session);

    errCode ErrCode() const { return m_errCode; }
    std::optional<QByteArray> NextRequestBody() const;
    // Null when absent.
    std::shared_ptr<vividovuvovu::SecureSession> SecureSession() const { return m_secureSession; }

private:
    errCode m_errCode = 0;
    QByteArray m_nextRequestBody;
    std::shared_ptr<vividovuvovu::SecureSession> m_secureSession;
};

// The controller side of one pair-verify exchange (M1 to M4) with a receiver whose long-term key is
// stored. A State 4 response before a successful M2 is refused.
class PairVerifyClient final
{
public:
    PairVerifyClient(PairVerifyClient &&) noexcept;
    PairVerifyClient &operator=(PairVerifyClient &&) noexcept;
    ~PairVerifyClient();

    QByteArray InitialKeyVerifyRequest() const;
    Result<PairVerifyResult> HandleResponse(QByteArrayView body);

private:
    friend Result<PairVerifyClient> NewVerifyClient(const Device &, QByteArrayView);
    PairVerifyClient(Device client, QByteArray serverLTPK, std::unique_ptr<pair::VerifySession> session);

    Fallible<PairVerifyResult> handlePairStepVerifyResponse(const util::Tlv8Container &response);
    Fallible<PairVerifyResult> handlePairVerifyStepFinishResponse(const util::Tlv8Container &response);

    Device m_client;
    QByteArray m_serverLTPK;
    std::unique_ptr<pair::VerifySession> m_session;
    bool m_keysExchanged = false; // M2 handled successfully
};

// Makes this exchange's X25519 key pair; fails only when the random source or OpenSSL does. The
// stored key's size is checked when M2's signature is.
Result<PairVerifyClient> NewVerifyClient(const Device &client, QByteArrayView serverLTPK);

} // namespace vividovuvovu
