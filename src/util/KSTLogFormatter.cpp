/*
 * Builds one text line per log message for the sinks: formatLogMessage filters by the level mask
 * and the three per-context switches, then joins an optional timestamp, a severity letter, an
 * optional context label, the file and line, and the message text with " | " separators.
 */
#include "util/KSTLogFormatter.h"

#include "util/KSTLog.h"

namespace {

QLatin1StringView flagLetter(unsigned flag)
{
    // A message carries one flag; should several be set, the most severe names it.
    if (flag & KSTLogFlagError)
        return QLatin1StringView("E");
    if (flag & KSTLogFlagWarning)
        return QLatin1StringView("W");
    if (flag & KSTLogFlagInfo)
        return QLatin1StringView("I");
    if (flag & KSTLogFlagDebug)
        return QLatin1StringView("D");
    return QLatin1StringView("V");
}

} // namespace

QString KSTLogFormatter::contextLabel(int context)
{
    switch (context) {
    case KSTLogContextNetwork:
        return QStringLiteral("network");
    case KSTLogContextAirplay:
        return QStringLiteral("airplay");
    case KSTLogContextEncoding:
        return QStringLiteral("encoding");
    case KSTLogContextFFmpeg:
        return QStringLiteral("ffmpeg");
    case KSTLogContextChromecast:
        return QStringLiteral("chromecast");
    default:
        return {};
    }
}

QString KSTLogFormatter::timestampText(const QDateTime &timestamp)
{
    // The offset is in seconds; e.g. -16200 gives minutes 270, hours 4 and remainder 30, printed
    // "-0430".
    const int offset = timestamp.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
        + QStringLiteral("%1%2%3")
              .arg(QChar(offset < 0 ? u'-' : u'+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> KSTLogFormatter::formatLogMessage(const KSTLogMessage &message) const
{
    if ((logLevel & message.flag) == 0)
        return std::nullopt;
    // Contexts without a switch (general, ffmpeg, chromecast, Qt) pass whenever their flag is in
    // the mask.
    if ((message.context == KSTLogContextNetwork && !showNetworkLogging)
        || (message.context == KSTLogContextAirplay && !showAirplayLogging)
        || (message.context == KSTLogContextEncoding && !showEncodingLogging))
        return std::nullopt;

    QString line;
    // The 64 extra units cover timestamp, letter, label and separators, so the appends rarely
    // reallocate.
    line.reserve(message.text.size() + message.file.size() + 64);
    if (includeTimestamps)
        line += timestampText(message.timestamp) + u' ';
    line += u'[' + flagLetter(message.flag) + u']';
    // General and Qt contexts have no label, so nothing appears between the letter and the file
    // name.
    if (const QString label = contextLabel(message.context); !label.isEmpty())
        line += u' ' + label + QLatin1StringView(" |");
    line += u' ' + message.file + u':' + QString::number(message.line) + QLatin1StringView(" | ") + message.text;
    return line;
}
