/*
 * Finds each message head by its blank line, checks and splits it in parseHead, and takes the body
 * size from Content-Length. The parsed head then waits in m_pending until that many body bytes are
 * there. m_offset marks what was handed out and m_scanFrom where the blank-line search resumes, so
 * a head that arrives a few bytes at a time is not scanned again from its start. Every limit
 * breach goes through fail, which drops the buffer and keeps the error for good.
 */
#include "airplay/http/KSTHTTPParser.h"

#include <array>
#include <string_view>

namespace {

// RFC 9110 tchar: visible ASCII except the delimiters.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = 33; c < 127; ++c)
        table[c] = true;
    for (char c : std::string_view("()<>@,;:\\\"/[]?={}"))
        table[static_cast<unsigned char>(c)] = false;
    return table;
}();

bool isTokenChar(char c)
{
    return kTokenChars[static_cast<unsigned char>(c)];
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

// Strips only spaces and tabs, the optional whitespace around a field value.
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
        // Backs up three bytes so that a CR LF CR LF split across two appends is still found; e.g.
        // with the scan having reached 100 unread bytes ending in "\r\n\r", the search restarts at
        // 97.
        const qsizetype resume = qMax<qsizetype>(0, m_scanFrom - m_offset - 3);
        const qsizetype end = input.indexOf(QByteArrayView("\r\n\r\n"), resume);
        if (end < 0) {
            // Without a blank line, everything unread belongs to the head so far; it is refused
            // only past the limit, otherwise all of it counts as scanned.
            if (input.size() > kMaximumHeadSize)
                return fail(QStringLiteral("head over %1 bytes").arg(kMaximumHeadSize));
            m_scanFrom = m_buffer.size();
            return std::nullopt;
        }
        // end + 4 counts the blank line too, so a complete head of exactly kMaximumHeadSize bytes
        // passes.
        if (end + 4 > kMaximumHeadSize)
            return fail(QStringLiteral("head over %1 bytes").arg(kMaximumHeadSize));
        KSTHTTPMessage message;
        QString reason;
        if (!parseHead(input.first(end), message, reason))
            return fail(reason);
        m_offset += end + 4;
        m_scanFrom = m_offset;

        m_bodyLength = 0;
        bool lengthSeen = false;
        for (const auto &[name, text] : message.headers.fields()) {
            // Fourteen is the length of "Content-Length", so other names are skipped before the
            // case-insensitive compare.
            if (name.size() != 14 || name.compare("Content-Length", Qt::CaseInsensitive) != 0)
                continue;
            const QByteArrayView value = trimmed(text);
            // Digits only: toLongLong would take a sign, spaces and "0x".
            if (value.isEmpty() || value.size() > 8
                || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return fail(QStringLiteral("Content-Length not decimal"));
            const qsizetype length = value.toLongLong();
            if (length > kMaximumBodySize)
                return fail(QStringLiteral("body over %1 bytes").arg(kMaximumBodySize));
            // Repeats with the same value are accepted; differing values would leave the body's
            // end undecided.
            if (lengthSeen && length != m_bodyLength)
                return fail(QStringLiteral("unequal Content-Length values"));
            lengthSeen = true;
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
    auto failWith = [&reason](const QString &text) {
        reason = text;
        return false;
    };
    if (head.contains('\0'))
        return failWith(QStringLiteral("NUL in head"));
    // One pass over the lines; a bare CR or LF inside a line is refused.
    auto nextLine = [head](qsizetype &start) -> std::optional<QByteArrayView> {
        // The last line runs to the end of the head, after which start lies beyond its size; e.g.
        // "A\r\nB" yields "A" (start 3), then "B" (start 6 > 4), then none.
        if (start > head.size())
            return std::nullopt;
        qsizetype end = head.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(start, end - start);
        start = end + 2;
        return line;
    };
    auto hasBareBreak = [](QByteArrayView line) { return line.contains('\r') || line.contains('\n'); };

    qsizetype position = 0;
    // The first call always yields a line because position 0 never exceeds the head's size; an
    // empty line then fails the start-line checks.
    const QByteArrayView startLine = *nextLine(position);
    if (hasBareBreak(startLine))
        return failWith(QStringLiteral("bare CR or LF"));
    if (m_mode == Mode::Request) {
        const qsizetype first = startLine.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : startLine.indexOf(' ', first + 1);
        // Exactly two spaces are required; e.g. "GET  HTTP/1.1" has two but leaves the target
        // empty, which the next check refuses.
        if (second < 0 || startLine.indexOf(' ', second + 1) >= 0)
            return failWith(QStringLiteral("malformed request line"));
        const QByteArrayView method = startLine.first(first);
        const QByteArrayView target = startLine.sliced(first + 1, second - first - 1);
        const QByteArrayView version = startLine.sliced(second + 1);
        if (!isToken(method) || target.isEmpty() || !isVersion(version))
            return failWith(QStringLiteral("malformed request line"));
        message = KSTHTTPMessage::request(method.toByteArray(), target.toByteArray());
        message.version = version.toByteArray();
    } else {
        const qsizetype firstSpace = startLine.indexOf(' ');
        const QByteArrayView version = firstSpace < 0 ? startLine : startLine.first(firstSpace);
        const QByteArrayView rest = firstSpace < 0 ? QByteArrayView() : startLine.sliced(firstSpace + 1);
        // Up to three bytes after the first space form the code; e.g. "HTTP/1.1 204" gives 204 and
        // an empty reason, "HTTP/1.1 200 OK" gives reason "OK", and "HTTP/1.1 2000" fails because
        // the fourth byte is not a space.
        const QByteArrayView code = rest.first(qMin<qsizetype>(3, rest.size()));
        if (!isVersion(version) || code.size() != 3 || code[0] < '1' || code[0] > '9'
            || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })
            || (rest.size() > 3 && rest[3] != ' '))
            return failWith(QStringLiteral("malformed status line"));
        message = KSTHTTPMessage::response(code.toInt(), rest.size() > 4 ? rest.sliced(4).toByteArray() : QByteArray());
        message.version = version.toByteArray();
    }

    qsizetype lineCount = 0;
    while (std::optional<QByteArrayView> line = nextLine(position)) {
        if (++lineCount > kMaximumHeaderLines)
            return failWith(QStringLiteral("over %1 header lines").arg(kMaximumHeaderLines));
        if (hasBareBreak(*line))
            return failWith(QStringLiteral("bare CR or LF"));
        const qsizetype colon = line->indexOf(':');
        if (colon < 0)
            return failWith(QStringLiteral("header line without colon"));
        const QByteArrayView name = line->first(colon);
        if (!isToken(name))
            return failWith(QStringLiteral("malformed header name"));
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            return failWith(QStringLiteral("Transfer-Encoding is not supported"));
        message.headers.append(name.toByteArray(), trimmed(line->sliced(colon + 1)).toByteArray());
    }
    return true;
}
