#pragma once

#include "airplay/http/KSTHTTPHeaders.h"
#include "util/KSTError.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <optional>

// One authentication challenge from a 401 answer, and the Authorization values that answer it: Basic, or
// Digest (RFC 2617 / RFC 7616) with MD5 or MD5-sess, qop "auth" with nc and cnonce when offered, opaque
// echoed. Other schemes, algorithms and qops are refused rather than answered wrongly.
//
// Basic sends the password in base64 over the LAN: receivers that ask for it on a plain connection get it,
// because they accept nothing else.
class KSTHTTPChallenge final
{
public:
    enum class Scheme { Basic, Digest };
    using CnonceSource = std::function<QByteArray()>;

    // The challenge of a 401's WWW-Authenticate fields: Digest when one is offered, else Basic; none when
    // neither is there or the field does not parse.
    static std::optional<KSTHTTPChallenge> fromHeaders(const KSTHTTPHeaders &headers);
    // One field's value, "Digest realm=…, nonce=…".
    static std::optional<KSTHTTPChallenge> fromHeaderValue(QByteArrayView value);

    Scheme scheme() const { return m_scheme; }
    std::optional<QByteArray> parameter(const QByteArray &lowerCaseName) const;

    // The Authorization value for one request; digest-uri is the request target as written. Each Digest
    // answer counts nc up. Absent, with KSTHTTPAuthenticationRefusedError, for an unsupported algorithm or qop.
    std::optional<QByteArray> authorization(const QByteArray &method, const QByteArray &target, const QString &username,
                                            const QString &password, KSTError *error = nullptr);

    // Where client nonces come from; 16 random bytes in hexadecimal unless replaced (tests).
    void setCnonceSource(CnonceSource source) { m_cnonceSource = std::move(source); }

private:
    Scheme m_scheme = Scheme::Basic;
    QHash<QByteArray, QByteArray> m_parameters; // names in lower case, values unquoted
    quint32 m_nonceCount = 0;
    CnonceSource m_cnonceSource;
};
