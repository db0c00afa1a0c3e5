#include "airplay/http/KSTHTTPWriter.h"

namespace {

bool holdsLineBreakOrNul(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

bool isWord(QByteArrayView bytes)
{
    return !bytes.isEmpty() && !holdsLineBreakOrNul(bytes) && !bytes.contains(' ');
}

} // namespace

namespace KSTHTTPWriter {

std::optional<QByteArray> serialize(const KSTHTTPMessage &message, KSTError *error)
{
    auto refuse = [error](const char *what) -> std::optional<QByteArray> {
        if (error)
            *error = KSTError(KSTHTTPErrorDomain, KSTHTTPInvalidMessageError,
                              QStringLiteral("Invalid HTTP message: %1").arg(QLatin1StringView(what)));
        return std::nullopt;
    };
    if (message.isRequest && (!isWord(message.method) || !isWord(message.target)))
        return refuse("method or target");
    if (!message.isRequest && holdsLineBreakOrNul(message.reason))
        return refuse("reason");
    if (!isWord(message.version))
        return refuse("version");

    qsizetype size = message.startLine().size() + 4 + message.body.size();
    for (const auto &field : message.headers.fields())
        size += field.first.size() + field.second.size() + 4;
    QByteArray wire;
    wire.reserve(size);
    wire += message.startLine();
    wire += "\r\n";
    for (const auto &[name, value] : message.headers.fields()) {
        if (!isWord(name) || name.contains(':'))
            return refuse("header name");
        if (holdsLineBreakOrNul(value))
            return refuse("header value");
        wire += name;
        wire += ": ";
        wire += value;
        wire += "\r\n";
    }
    wire += "\r\n";
    wire += message.body;
    return wire;
}

QByteArray formatFixed(double value, int digits)
{
    return QByteArray::number(value, 'f', digits);
}

} // namespace KSTHTTPWriter
