#include "airplay/KSTAirPlayDeviceAttributes.h"

#include "playback/dnssd/KSTTXTRecord.h"

#include <limits>

namespace {

std::optional<QString> asciiText(const std::optional<QByteArray> &value)
{
    if (!value)
        return std::nullopt;
    for (const char byte : *value) {
        if (static_cast<unsigned char>(byte) > 0x7F)
            return std::nullopt;
    }
    return QString::fromLatin1(*value);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One unsigned 32-bit hexadecimal number from the start of the text: white space skipped, an optional
// "0x", digits up to the first other character ("0x77,0x1E" reads 0x77). Too large for 32 bits saturates,
// because receivers announce ever longer feature masks and the low bits must still read as set.
quint32 scanHexNumber(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    qsizetype at = 0;
    while (at < text->size() && QStringView(*text).at(at).isSpace())
        ++at;
    if (text->mid(at, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0)
        at += 2;
    quint64 number = 0;
    for (; at < text->size(); ++at) {
        const int digit = hexDigit(text->at(at));
        if (digit < 0)
            break;
        number = number * 16 + quint64(digit);
        if (number > std::numeric_limits<quint32>::max())
            return std::numeric_limits<quint32>::max();
    }
    return quint32(number);
}

} // namespace

KSTAirPlayDeviceAttributes::KSTAirPlayDeviceAttributes(const QByteArray &txtRecordData)
    : m_txtRecordData(txtRecordData)
{
    const KSTTXTRecord record(txtRecordData);
    m_deviceID = record.value("deviceid");
    m_softwareVersion = asciiText(record.value("srcvers"));
    m_modelName = asciiText(record.value("model"));
    m_featuresString = asciiText(record.value("features"));
    m_hasHLSSupport = (scanHexNumber(m_featuresString) & FeatureHLS) != 0;
    m_passwordProtected = asciiText(record.value("pw")) == QLatin1String("1");
    m_pinProtected = asciiText(record.value("pin")) == QLatin1String("1");
    m_deviceVerificationEnabled = (scanHexNumber(asciiText(record.value("flags"))) & FlagDeviceVerification) != 0;
}
