/*
 * Parses HTTP WWW-Authenticate challenges of the Basic and Digest schemes and answers them with an
 * Authorization header value. fromHeaders takes the first Digest challenge and falls back to the
 * first Basic one. fromHeaderValue splits off the scheme and hands the rest to parseParameters,
 * which stores names in lower case. authorization() builds the credentials, computing MD5 Digest
 * responses with optional qop=auth and MD5-sess, and raises m_nonceCount on every call, so
 * successive answers from one challenge carry increasing nc values.
 */
#include "airplay/http/KSTHTTPChallenge.h"

#include "airplay/http/KSTHTTPMessage.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

namespace {

QByteArray md5Hex(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    // Lower-case hexadecimal, 32 characters for MD5, as the Digest response format uses.
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QByteArray quoted(const QByteArray &value)
{
    QByteArray escaped = value;
    // Backslashes are escaped before quotes so that the backslashes added for quotes are not
    // doubled: a"b becomes "a\"b".
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + escaped + '"';
}

QByteArray randomCnonce()
{
    // 16 random bytes, filled as four 32-bit words, give 32 hex characters.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return bytes.toHex();
}

// auth-param list: name=token or name="quoted string", separated by commas; quoted commas are text.
std::optional<QHash<QByteArray, QByteArray>> parseParameters(QByteArrayView text)
{
    QHash<QByteArray, QByteArray> parameters;
    qsizetype i = 0;
    auto skipSpace = [&] {
        // Commas are skipped like spaces, so empty list entries are tolerated.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
    };
    skipSpace();
    while (i < text.size()) {
        const qsizetype nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != ',')
            ++i;
        const QByteArray name = text.sliced(nameStart, i - nameStart).toByteArray().toLower();
        while (i < text.size() && text[i] == ' ')
            ++i;
        // An empty name or a name without '=' invalidates the whole list; "realm" alone fails.
        if (name.isEmpty() || i >= text.size() || text[i] != '=')
            return std::nullopt;
        ++i;
        while (i < text.size() && text[i] == ' ')
            ++i;
        QByteArray value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                // A backslash takes the next byte literally; a backslash at the very end is kept
                // as text, and the missing closing quote then fails the parse.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    value += text[i + 1];
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += text[i++];
                }
            }
            if (!closed)
                return std::nullopt;
        } else {
            const qsizetype valueStart = i;
            while (i < text.size() && text[i] != ',' && text[i] != ' ')
                ++i;
            value = text.sliced(valueStart, i - valueStart).toByteArray();
        }
        // A repeated name keeps its last value.
        parameters.insert(name, value);
        skipSpace();
    }
    return parameters;
}

} // namespace

std::optional<KSTHTTPChallenge> KSTHTTPChallenge::fromHeaders(const KSTHTTPHeaders &headers)
{
    std::optional<KSTHTTPChallenge> basic;
    // Unparsable or unknown challenges are skipped rather than failing the whole header set.
    for (const QByteArray &value : headers.values("WWW-Authenticate")) {
        std::optional<KSTHTTPChallenge> challenge = fromHeaderValue(value);
        if (challenge && challenge->scheme() == Scheme::Digest)
            return challenge;
        if (challenge && !basic)
            basic = challenge;
    }
    return basic;
}

std::optional<KSTHTTPChallenge> KSTHTTPChallenge::fromHeaderValue(QByteArrayView value)
{
    value = value.trimmed();
    // The scheme runs to the first space; "Basic" alone gives an empty parameter list.
    const qsizetype space = value.indexOf(' ');
    const QByteArrayView schemeName = space < 0 ? value : value.first(space);
    KSTHTTPChallenge challenge;
    if (schemeName.compare("Digest", Qt::CaseInsensitive) == 0)
        challenge.m_scheme = Scheme::Digest;
    else if (schemeName.compare("Basic", Qt::CaseInsensitive) == 0)
        challenge.m_scheme = Scheme::Basic;
    else
        return std::nullopt;
    const auto parameters = parseParameters(space < 0 ? QByteArrayView() : value.sliced(space + 1));
    if (!parameters)
        return std::nullopt;
    challenge.m_parameters = *parameters;
    // A Digest challenge without a nonce cannot be answered, so it counts as absent.
    if (challenge.m_scheme == Scheme::Digest && !challenge.m_parameters.contains("nonce"))
        return std::nullopt;
    return challenge;
}

std::optional<QByteArray> KSTHTTPChallenge::parameter(const QByteArray &lowerCaseName) const
{
    const auto found = m_parameters.constFind(lowerCaseName);
    return found == m_parameters.cend() ? std::nullopt : std::optional<QByteArray>(*found);
}

std::optional<QByteArray> KSTHTTPChallenge::authorization(const QByteArray &method, const QByteArray &target,
                                                          const QString &username, const QString &password,
                                                          KSTError *error)
{
    // The error is filled in only when the caller passed a pointer.
    auto refuse = [error](const QString &what) -> std::optional<QByteArray> {
        if (error)
            *error = KSTError(KSTHTTPErrorDomain, KSTHTTPAuthenticationRefusedError,
                              QStringLiteral("Unsupported authentication challenge: %1").arg(what));
        return std::nullopt;
    };
    const QByteArray user = username.toUtf8();
    const QByteArray secret = password.toUtf8();
    if (m_scheme == Scheme::Basic)
        return "Basic " + (user + ':' + secret).toBase64();

    const QByteArray realm = parameter("realm").value_or(QByteArray());
    const QByteArray nonce = parameter("nonce").value_or(QByteArray());
    const std::optional<QByteArray> algorithm = parameter("algorithm");
    // No algorithm parameter means plain MD5; any algorithm other than MD5 or MD5-sess is refused.
    const bool session = algorithm && algorithm->compare("MD5-sess", Qt::CaseInsensitive) == 0;
    if (algorithm && !session && algorithm->compare("MD5", Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("algorithm %1").arg(QString::fromLatin1(*algorithm)));

    bool useQop = false;
    if (const std::optional<QByteArray> qop = parameter("qop")) {
        // Only auth is supported: "auth-int" alone is refused, while "auth,auth-int" uses auth.
        for (const QByteArray &option : qop->split(',')) {
            if (option.trimmed().compare("auth", Qt::CaseInsensitive) == 0)
                useQop = true;
        }
        if (!useQop)
            return refuse(QStringLiteral("qop %1").arg(QString::fromLatin1(*qop)));
    }

    QByteArray cnonce;
    if (useQop || session)
        cnonce = m_cnonceSource ? m_cnonceSource() : randomCnonce();
    // Raised before use, so the first answer sends nc=00000001 and the eleventh 0000000b.
    const QByteArray nc = QByteArray::number(++m_nonceCount, 16).rightJustified(8, '0');

    QByteArray ha1 = md5Hex(user + ':' + realm + ':' + secret);
    // MD5-sess folds the nonce and client nonce into HA1.
    if (session)
        ha1 = md5Hex(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = md5Hex(method + ':' + target);
    // With qop, nonce count and client nonce enter the response; without it, only HA1, nonce and
    // HA2 do.
    const QByteArray response = useQop ? md5Hex(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                       : md5Hex(ha1 + ':' + nonce + ':' + ha2);

    QByteArray value = "Digest username=" + quoted(user) + ", realm=" + quoted(realm) + ", nonce=" + quoted(nonce)
        + ", uri=" + quoted(target) + ", response=" + quoted(response);
    // Echoed exactly as the challenge gave it, without quotes.
    if (algorithm)
        value += ", algorithm=" + *algorithm;
    if (useQop)
        value += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    else if (session)
        value += ", cnonce=" + quoted(cnonce);
    // Opaque is returned unchanged when the challenge carried one.
    if (const std::optional<QByteArray> opaque = parameter("opaque"))
        value += ", opaque=" + quoted(*opaque);
    return value;
}
