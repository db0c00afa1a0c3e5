#include "util/KSTDetectEncoding.h"

#include "util/NVDetectEncodingStringConverter.h"
#include "util/NVDetectEncodingStringEncodingDetector.h"

namespace {

// Legacy text forms a valid UTF-8 sequence only by chance, between bytes that are mostly invalid; UTF-8 text with a
// few stray bytes (a bad edit, a letter cut in two) has many valid sequences for each invalid byte.
constexpr qsizetype ValidSequencesPerStrayByte = 4;

// The length of the valid UTF-8 sequence of two or more bytes at `at`, or 0.
qsizetype multiByteSequenceLength(const QByteArray &data, qsizetype at)
{
    const auto byte = [&](qsizetype offset) { return at + offset < data.size() ? uchar(data[at + offset]) : 0; };
    const auto continues = [&](qsizetype offset, uchar low = 0x80, uchar high = 0xBF) {
        return byte(offset) >= low && byte(offset) <= high;
    };
    const uchar lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second = lead == 0xE0 ? continues(1, 0xA0) : lead == 0xED ? continues(1, 0x80, 0x9F) : continues(1);
        return second && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0 ? continues(1, 0x90) : lead == 0xF4 ? continues(1, 0x80, 0x8F) : continues(1);
        return second && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

bool isUTF8WithStrayBytes(const QByteArray &data)
{
    qsizetype valid = 0;
    qsizetype stray = 0;
    for (qsizetype at = 0; at < data.size();) {
        if (uchar(data[at]) < 0x80) {
            ++at;
        } else if (const qsizetype length = multiByteSequenceLength(data, at)) {
            ++valid;
            at += length;
        } else {
            ++stray;
            ++at;
        }
    }
    return stray > 0 && valid >= ValidSequencesPerStrayByte * stray;
}

} // namespace

std::optional<QString> KSTDetectEncoding::nv_bestStringEncoding(const QByteArray &data)
{
    const auto detector = NVDetectEncodingStringEncodingDetector::detectorWithData(data);
    const std::optional<QString> detected = detector ? detector->bestEncoding() : std::nullopt;
    // ICU drops UTF-8 at the first invalid byte and picks a legacy set that fits every byte, garbling every letter.
    const bool unicode = detected && detected->startsWith(QLatin1String("UTF-"));
    if (!unicode && isUTF8WithStrayBytes(data))
        return QStringLiteral("UTF-8");
    return detected;
}

namespace {

std::optional<QString> convert(const QByteArray &data, const QString &encodingName)
{
    const auto converter = NVDetectEncodingStringConverter::converterForEncoding(encodingName);
    return converter ? converter->convertData(data) : std::nullopt;
}

} // namespace

std::optional<QString> KSTDetectEncoding::nv_stringWithDataDetectEncoding(const QByteArray &data)
{
    const QString name = KSTDetectEncoding::nv_bestStringEncoding(data).value_or(QStringLiteral("UTF-8"));
    std::optional<QString> text = convert(data, name);
    // ICU often takes Windows-1256 Arabic for ISO-8859-6; bytes that ISO-8859-6 leaves undefined give it away.
    if (name == QLatin1String("ISO-8859-6") && text && text->contains(QChar::ReplacementCharacter))
        text = convert(data, QStringLiteral("Windows-1256"));
    // A byte-order mark tells the character set; it is not part of the text (and would hide the first cue).
    // A file converted from one with a mark carries two, as in FF FE FF FE of UTF-16LE made from UTF-8 with one.
    if (text) {
        qsizetype marks = 0;
        while (marks < text->size() && text->at(marks) == QChar::ByteOrderMark)
            ++marks;
        text->remove(0, marks);
    }
    return text;
}
