#include "util/KSTDetectEncoding.h"

#include "util/NVDetectEncodingStringConverter.h"
#include "util/NVDetectEncodingStringEncodingDetector.h"

std::optional<QString> KSTDetectEncoding::nv_bestStringEncoding(const QByteArray &data)
{
    const auto detector = NVDetectEncodingStringEncodingDetector::detectorWithData(data);
    return detector ? detector->bestEncoding() : std::nullopt;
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
    if (text && text->startsWith(QChar::ByteOrderMark))
        text->remove(0, 1);
    return text;
}
