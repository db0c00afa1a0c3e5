#include "airplay/KSTAirplayEventParser.h"

#include <algorithm>

namespace {

std::optional<qint64> integerValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    // Only Int and LongLong values count; a number held as a double or a string yields none, so
    // such a "sessionID" reads as 1.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    return std::nullopt;
}

std::optional<QString> stringValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

KSTError receiverError(const QVariant &errorValue)
{
    // An error value that is not a dictionary gives an empty map, hence an error with our domain,
    // code 0 and an empty description.
    QVariantMap info = errorValue.toMap();
    const QString descriptionKey = QStringLiteral("NSLocalizedDescription");
    const QString description = KSTAirplayEventParser::decodeNonLossyASCII(info.value(descriptionKey).toString());
    // The decoded text replaces the entry only when the receiver sent one; no empty description
    // entry is added.
    if (info.contains(descriptionKey))
        info.insert(descriptionKey, description);
    // An error needs a domain: a receiver that names none gets ours.
    const QString domain = stringValue(info, QStringLiteral("domain")).value_or(KSTAirplayReceiverErrorDomain);
    KSTError error(domain, integerValue(info, QStringLiteral("code")).value_or(0), description);
    // Every entry is copied to the user info, "domain" and "code" included.
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        error.setUserInfoValue(it.key(), it.value());
    return error;
}

std::optional<KSTRemoteSession::State> stateNamed(const QString &name)
{
    using State = KSTRemoteSession::State;
    // Matching is exact and case-sensitive: "Playing" is no state.
    if (name == QLatin1String("loading"))
        return State::Loading;
    if (name == QLatin1String("playing"))
        return State::Playing;
    if (name == QLatin1String("paused"))
        return State::Paused;
    if (name == QLatin1String("stopped"))
        return State::Stopped;
    return std::nullopt;
}

} // namespace

KSTAirplayEventParser::Event KSTAirplayEventParser::parse(const QVariant &eventValue)
{
    Event read;
    read.isDictionary = eventValue.typeId() == QMetaType::QVariantMap;
    // A non-dictionary event keeps every default.
    if (!read.isDictionary)
        return read;
    const QVariantMap event = eventValue.toMap();
    read.sessionId = integerValue(event, QStringLiteral("sessionID")).value_or(1);
    const QVariant errorValue = event.value(QStringLiteral("error"));
    // An "error" key of any type makes an error, even one holding a plain string.
    if (errorValue.isValid())
        read.error = receiverError(errorValue);
    read.stateName = stringValue(event, QStringLiteral("state"));
    if (read.stateName)
        read.state = stateNamed(*read.stateName);
    read.endedAtEnd =
        read.state == KSTRemoteSession::State::Stopped && stringValue(event, QStringLiteral("reason")) == u"ended";
    read.type = stringValue(event, QStringLiteral("type"));
    // No "params" gives an empty map.
    read.params = event.value(QStringLiteral("params")).toMap();
    return read;
}

QString KSTAirplayEventParser::decodeNonLossyASCII(const QString &text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii || (!text.contains(QLatin1String("\\U")) && !text.contains(QLatin1String("\\u"))))
        return text;
    QString decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if ((next == u'u' || next == u'U') && i + 5 < text.size()) {
                bool ok = false;
                // A failed hex read falls through: the backslash is copied and the rest is read
                // again from the next character.
                const ushort unit = text.mid(i + 2, 4).toUShort(&ok, 16);
                if (ok) {
                    // Each escape gives one UTF-16 unit, so a character outside the BMP needs two
                    // escapes, one per surrogate.
                    decoded += QChar(unit);
                    // With the loop's own step this skips all six characters of the escape.
                    i += 5;
                    continue;
                }
            } else if (next == u'\\') {
                // A doubled backslash becomes one and both characters are consumed, so the second
                // cannot start an escape.
                decoded += u'\\';
                ++i;
                continue;
            }
        }
        // Any other character, including a backslash ending the text or one before another letter,
        // is copied unchanged.
        decoded += text[i];
    }
    return decoded;
}
