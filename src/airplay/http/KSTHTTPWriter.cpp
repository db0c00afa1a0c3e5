/*
 * Checks every part of a message against a character-class table and refuses it before any byte is
 * written. It then works out the exact wire size and copies the start line, the fields, the blank
 * line and the body into one buffer.
 */
#include "airplay/http/KSTHTTPWriter.h"

#include <array>
#include <cstring>

namespace {

// One pass per field over a table: serialisation runs on every request written.
enum : unsigned char { kLineBreakOrNul = 1, kSpace = 2 };
// Each byte maps to a set of bits, so OR-ing over a field tells in one pass whether it holds a
// line break or NUL, a space, or both.
constexpr std::array<unsigned char, 256> kCharClass = [] {
    std::array<unsigned char, 256> table{};
    table['\0'] = table['\r'] = table['\n'] = kLineBreakOrNul;
    table[' '] = kSpace;
    return table;
}();

unsigned char classesIn(QByteArrayView bytes)
{
    unsigned char found = 0;
    for (char c : bytes)
        found |= kCharClass[static_cast<unsigned char>(c)];
    return found;
}

bool holdsLineBreakOrNul(QByteArrayView bytes)
{
    return classesIn(bytes) & kLineBreakOrNul;
}

bool isWord(QByteArrayView bytes)
{
    // A word is non-empty and holds none of CR, LF, NUL or space.
    return !bytes.isEmpty() && classesIn(bytes) == 0;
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
    // A reason may hold spaces, as in "Not Found", and may be empty.
    if (!message.isRequest && holdsLineBreakOrNul(message.reason))
        return refuse("reason");
    if (!isWord(message.version))
        return refuse("version");

    for (const auto &[name, value] : message.headers.fields()) {
        if (!isWord(name) || name.contains(':'))
            return refuse("header name");
        if (holdsLineBreakOrNul(value))
            return refuse("header value");
    }

    // Sized once and copied in place: requests are serialised on every write.
    const int status = qBound(0, message.statusCode, 999);
    // Clamped to 0..999 so it always fills three digits; e.g. 404 gives '4', '0', '4', and 7 gives
    // "007".
    const char code[3] = {char('0' + status / 100), char('0' + status / 10 % 10), char('0' + status % 10)};
    const QByteArrayView first = message.isRequest ? QByteArrayView(message.method) : QByteArrayView(message.version);
    const QByteArrayView second = message.isRequest ? QByteArrayView(message.target) : QByteArrayView(code, 3);
    const QByteArrayView third = message.isRequest ? QByteArrayView(message.version) : QByteArrayView(message.reason);
    // The 4 counts the two spaces and the start line's CR LF, and the 2 the blank line; each field
    // adds ": " and CR LF.
    qsizetype size = first.size() + second.size() + third.size() + 4 + 2 + message.body.size();
    for (const auto &field : message.headers.fields())
        size += field.first.size() + field.second.size() + 4;
    QByteArray wire(size, Qt::Uninitialized);
    char *out = wire.data();
    auto put = [&out](QByteArrayView bytes) {
        // Skipping empty views keeps a null data pointer out of memcpy.
        if (!bytes.isEmpty())
            std::memcpy(out, bytes.data(), size_t(bytes.size()));
        out += bytes.size();
    };
    put(first);
    put(" ");
    put(second);
    put(" ");
    put(third);
    put("\r\n");
    for (const auto &[name, value] : message.headers.fields()) {
        put(name);
        put(": ");
        put(value);
        put("\r\n");
    }
    put("\r\n");
    put(message.body);
    return wire;
}

QByteArray formatFixed(double value, int digits)
{
    return QByteArray::number(value, 'f', digits);
}

} // namespace KSTHTTPWriter
