/*
 * Maps a request target to a route kind and up to two numbers, and builds the paths that playlists
 * name. forTarget tries a fixed table of anchored patterns, built once, and takes the first row
 * that matches. Each capture group is parsed in order into first, then second. The path builders
 * write the same forms that forTarget reads back.
 */
#include "streaming/KSTHLSRoute.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <charconv>
#include <optional>

namespace {

struct Row
{
    KSTHLSRoute::Kind kind;
    QRegularExpression pattern; // its capture groups are the route's numbers, in order
};

const std::array<Row, 7> &rows()
{
    using Kind = KSTHLSRoute::Kind;
    static const std::array<Row, 7> table = [] {
        const auto row = [](Kind kind, const char *pattern) {
            // anchoredPattern makes a row match only the whole target, so "/stream/1.m3u8x" names
            // nothing. optimize compiles the pattern now rather than on its first match.
            Row made{kind, QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))};
            made.pattern.optimize();
            return made;
        };
        return std::array<Row, 7>{
            row(Kind::StreamPlaylist, R"(/stream/([0-9]+)[^/]m3u8)"),
            row(Kind::SubtitlePlaylist, R"(/subtitles/([0-9]+)[^/]m3u8)"),
            row(Kind::IFramePlaylist, R"(/iframes[^/]m3u8)"),
            row(Kind::TSSegment, R"(/stream/([0-9]+)/([0-9]+)[^/]ts)"),
            row(Kind::WebVTTSegment, R"(/subtitles/([0-9]+)/([0-9]+)[^/]vtt)"),
            row(Kind::IFrameSegment, R"(/iframes/([0-9]+)[^/]ts)"),
            row(Kind::SubtitleTrack, R"(/subtitles/([0-9]+)/?)"),
        };
    }();
    return table;
}

// Captures hold only ASCII digits, so the usual failure is a value above 2^64−1, such as
// "18446744073709551616", which from_chars reports as out of range.
std::optional<quint64> parseNumber(QStringView digits)
{
    const QByteArray text = digits.toLatin1();
    quint64 value = 0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    if (error != std::errc() || end != text.constData() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

KSTHLSRoute KSTHLSRoute::forTarget(QByteArrayView target)
{
    if (target == "/")
        return {KSTHLSRoute::Kind::MasterPlaylist};
    // Latin-1 keeps every byte one character, so no byte sequence can turn into a digit or a slash.
    const QString text = QString::fromLatin1(target);
    for (const Row &row : rows()) {
        const QRegularExpressionMatch match = row.pattern.match(text);
        if (!match.hasMatch())
            continue;
        KSTHLSRoute route{row.kind};
        quint64 *numbers[] = {&route.first, &route.second};
        // A number that overflows ends the search with a None route; later rows are not tried. The
        // table has at most two groups per row, one for each slot.
        for (int group = 1; group <= row.pattern.captureCount(); ++group) {
            const std::optional<quint64> number = parseNumber(match.capturedView(group));
            if (!number)
                return {};
            *numbers[group - 1] = *number;
        }
        return route;
    }
    return {};
}

std::optional<KSTTranscoderAudioCodec> KSTHLSRoute::audioVariant() const
{
    // Other kinds carry numbers that are not audio variants, such as a subtitle stream or an
    // i-frame index.
    if (kind != Kind::StreamPlaylist && kind != Kind::TSSegment)
        return std::nullopt;
    return KSTTranscoderAudioCodecs::fromNumber(first);
}

QString KSTHLSRoute::streamPlaylistPath(KSTTranscoderAudioCodec stream)
{
    // The codec's numeric value is the route number, and audioVariant maps it back.
    return QStringLiteral("/stream/%1.m3u8").arg(unsigned(stream));
}

QString KSTHLSRoute::subtitlePlaylistPath(quint64 subtitleStream)
{
    return QStringLiteral("/subtitles/%1.m3u8").arg(subtitleStream);
}

QString KSTHLSRoute::TSSegmentPath(KSTTranscoderAudioCodec stream, quint64 segment)
{
    // For example, stream number 1 and segment 5 give "/stream/1/5.ts", which forTarget parses to
    // TSSegment with first 1 and second 5.
    return QStringLiteral("/stream/%1/%2.ts").arg(unsigned(stream)).arg(segment);
}

QString KSTHLSRoute::webVTTSegmentPath(quint64 subtitleStream, quint64 segment)
{
    return QStringLiteral("/subtitles/%1/%2.vtt").arg(subtitleStream).arg(segment);
}

QString KSTHLSRoute::IFrameSegmentPath(quint64 index)
{
    return QStringLiteral("/iframes/%1.ts").arg(index);
}
