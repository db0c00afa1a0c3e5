#include "cast/KSTChromecastDeviceAttributes.h"

#include "playback/dnssd/KSTTXTRecord.h"

#include <QStringDecoder>

#include <limits>

namespace {

// Receivers let their owners name them in any language, so the texts are strict UTF-8 rather than ASCII:
// invalid sequences, overlong forms and surrogates make the value unusable instead of garbling it.
std::optional<QString> strictUTF8(const std::optional<QByteArray> &value)
{
    if (!value)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*value);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// As a number is read from the start of a text: blanks skipped, an optional sign, the digits up to the first
// other character; saturated at the ends of the range.
qint64 leadingInteger(const std::optional<QByteArray> &value)
{
    if (!value)
        return 0;
    const QByteArray &text = *value;
    qsizetype index = 0;
    while (index < text.size() && (text[index] == ' ' || text[index] == '\t'))
        ++index;
    bool negative = false;
    if (index < text.size() && (text[index] == '+' || text[index] == '-'))
        negative = text[index++] == '-';
    qint64 result = 0;
    for (; index < text.size() && text[index] >= '0' && text[index] <= '9'; ++index) {
        const int digit = text[index] - '0';
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

} // namespace

KSTChromecastDeviceAttributes::KSTChromecastDeviceAttributes(const QByteArray &txtRecordData)
{
    const KSTTXTRecord record(txtRecordData);
    if (!record.isWellFormed())
        return;
    m_deviceID = record.value("id");
    m_friendlyName = strictUTF8(record.value("fn"));
    m_modelName = strictUTF8(record.value("md"));
    m_deviceVersion = strictUTF8(record.value("ve"));
    m_status = leadingInteger(record.value("st"));
    m_capabilities = leadingInteger(record.value("ca"));
}
