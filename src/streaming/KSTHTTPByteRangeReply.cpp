/*
 * Turns a Range header into at most one byte range of a body of known length. Any header that is
 * not a single plain range falls back to the whole body.
 */
#include "streaming/KSTHTTPByteRangeReply.h"

#include <charconv>
#include <optional>

namespace {

// A run of ASCII digits and nothing else, as a number; none when empty, not all digits or too large.
std::optional<quint64> parseDecimal(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    quint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports result_out_of_range for a value past quint64, so an overlong run of
    // digits gives none rather than a wrapped number.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

KSTHTTPByteRangeReply KSTHTTPByteRangeReply::forRangeHeader(QByteArrayView rangeHeader, quint64 bodyLength)
{
    using Kind = KSTHTTPByteRangeReply::Kind;
    const KSTHTTPByteRangeReply whole;
    const QByteArrayView header = rangeHeader.trimmed();
    constexpr QByteArrayView unit = "bytes=";
    // An empty body has no byte to point at, so even a well-formed range is ignored for it.
    if (bodyLength == 0 || !header.startsWith(unit))
        return whole;
    const QByteArrayView rangeSet = header.sliced(unit.size()).trimmed();
    const qsizetype dash = rangeSet.indexOf('-');
    // A comma means several ranges. Rather than serve only one of them, the header is ignored.
    if (dash < 0 || rangeSet.contains(','))
        return whole;
    const QByteArrayView firstText = rangeSet.first(dash).trimmed();
    const QByteArrayView lastText = rangeSet.sliced(dash + 1).trimmed();

    if (firstText.isEmpty()) { // "-n": the last n bytes
        const std::optional<quint64> suffix = parseDecimal(lastText);
        if (!suffix)
            return whole;
        if (*suffix == 0)
            return {Kind::Unsatisfiable};
        // A suffix longer than the body serves all of it without being marked clamped:
        // "bytes=-500" on 300 bytes gives bytes 0 to 299.
        const quint64 length = qMin(*suffix, bodyLength);
        return {Kind::Partial, bodyLength - length, bodyLength - 1, false};
    }
    const std::optional<quint64> first = parseDecimal(firstText);
    if (!first)
        return whole;
    std::optional<quint64> last;
    if (!lastText.isEmpty()) {
        last = parseDecimal(lastText);
        // An end before the start makes the range malformed: the whole body, not 416.
        if (!last || *last < *first)
            return whole;
    }
    if (*first >= bodyLength)
        return {Kind::Unsatisfiable};
    if (!last)
        return {Kind::Partial, *first, bodyLength - 1, false};
    // "bytes=100-999" on 500 bytes gives 100 to 499, with clamped set.
    const bool clamped = *last >= bodyLength;
    return {Kind::Partial, *first, clamped ? bodyLength - 1 : *last, clamped};
}
