#include "airplay/http/KSTHTTPParser.h"

namespace {

bool isTokenChar(char c)
{
    return c > 32 && c < 127 && !QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c);
}

bool isToken(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return false;
    for (char c : bytes) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isVersion(QByteArrayView bytes)
{
    return bytes == "HTTP/1.1" || bytes == "HTTP/1.0";
}

QByteArrayView trimmed(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && (bytes.front() == ' ' || bytes.front() == '\t'))
        bytes = bytes.sliced(1);
    while (!bytes.isEmpty() && (bytes.back() == ' ' || bytes.back() == '\t'))
        bytes.chop(1);
    return bytes;
}

} // namespace

void KSTHTTPParser::append(QByteArrayView bytes)
{
    if (m_failure || bytes.isEmpty())
        return;
    // Drop what was handed out before growing: the buffer never holds more than one message's worth plus
    // the newest input.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_scanFrom -= m_offset;
        m_offset = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

std::optional<KSTHTTPMessage> KSTHTTPParser::fail(const QString &reason)
{
    m_failure =
        KSTError(KSTHTTPErrorDomain, KSTHTTPProtocolError, QStringLiteral("HTTP protocol error: %1").arg(reason));
    m_buffer = QByteArray();
    m_offset = m_scanFrom = 0;
    m_pending.reset();
    return std::nullopt;
}

std::optional<KSTHTTPMessage> KSTHTTPParser::next()
{
    if (m_failure)
        return std::nullopt;
    if (!m_pending) {
        const QByteArrayView input = QByteArrayView(m_buffer).sliced(m_offset);
        const qsizetype resume = qMax<qsizetype>(0, m_scanFrom - m_offset - 3);
        const qsizetype end = input.indexOf(QByteArrayView("\r\n\r\n"), resume);
        if (end < 0) {
            if (input.size() > kMaximumHeadSize)
                return fail(QStringLiteral("head over %1 bytes").arg(kMaximumHeadSize));
            m_scanFrom = m_buffer.size();
            return std::nullopt;
        }
        if (end + 4 > kMaximumHeadSize)
            return fail(QStringLiteral("head over %1 bytes").arg(kMaximumHeadSize));
        KSTHTTPMessage message;
        QString reason;
        if (!parseHead(input.first(end), message, reason))
            return fail(reason);
        m_offset += end + 4;
        m_scanFrom = m_offset;

        const QList<QByteArray> lengths = message.headers.values("Content-Length");
        m_bodyLength = 0;
        for (const QByteArray &text : lengths) {
            const QByteArrayView value = trimmed(text);
            // Digits only: toLongLong would take a sign, spaces and "0x".
            if (value.isEmpty() || value.size() > 8
                || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return fail(QStringLiteral("Content-Length not decimal"));
            const qsizetype length = value.toLongLong();
            if (length > kMaximumBodySize)
                return fail(QStringLiteral("body over %1 bytes").arg(kMaximumBodySize));
            if (&text != &lengths.first() && length != m_bodyLength)
                return fail(QStringLiteral("unequal Content-Length values"));
            m_bodyLength = length;
        }
        m_pending = std::move(message);
    }
    if (m_buffer.size() - m_offset < m_bodyLength)
        return std::nullopt;
    KSTHTTPMessage message = std::move(*m_pending);
    m_pending.reset();
    message.body = m_buffer.mid(m_offset, m_bodyLength);
    m_offset += m_bodyLength;
    m_scanFrom = m_offset;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = m_scanFrom = 0;
    }
    return message;
}

bool KSTHTTPParser::parseHead(QByteArrayView head, KSTHTTPMessage &message, QString &reason) const
{
    if (head.contains('\0')) {
        reason = QStringLiteral("NUL in head");
        return false;
    }
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start <= head.size()) {
        qsizetype end = head.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(start, end - start);
        if (line.contains('\r') || line.contains('\n')) {
            reason = QStringLiteral("bare CR or LF");
            return false;
        }
        lines.append(line);
        start = end + 2;
    }
    if (lines.size() - 1 > kMaximumHeaderLines) {
        reason = QStringLiteral("over %1 header lines").arg(kMaximumHeaderLines);
        return false;
    }

    const QByteArrayView startLine = lines.first();
    if (m_mode == Mode::Request) {
        const QList<QByteArray> parts = startLine.toByteArray().split(' ');
        if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || !isVersion(parts[2])) {
            reason = QStringLiteral("malformed request line");
            return false;
        }
        message = KSTHTTPMessage::request(parts[0], parts[1]);
        message.version = parts[2];
    } else {
        const qsizetype firstSpace = startLine.indexOf(' ');
        const QByteArrayView version = firstSpace < 0 ? startLine : startLine.first(firstSpace);
        const QByteArrayView rest = firstSpace < 0 ? QByteArrayView() : startLine.sliced(firstSpace + 1);
        const QByteArrayView code = rest.first(qMin<qsizetype>(3, rest.size()));
        if (!isVersion(version) || code.size() != 3 || code[0] < '1' || code[0] > '9'
            || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })
            || (rest.size() > 3 && rest[3] != ' ')) {
            reason = QStringLiteral("malformed status line");
            return false;
        }
        message = KSTHTTPMessage::response(code.toInt(), rest.size() > 4 ? rest.sliced(4).toByteArray() : QByteArray());
        message.version = version.toByteArray();
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            reason = QStringLiteral("header line without colon");
            return false;
        }
        const QByteArrayView name = line.first(colon);
        if (!isToken(name)) {
            reason = QStringLiteral("malformed header name");
            return false;
        }
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            reason = QStringLiteral("Transfer-Encoding is not supported");
            return false;
        }
        message.headers.append(name.toByteArray(), trimmed(line.sliced(colon + 1)).toByteArray());
    }
    return true;
}
