#include "util/NVDetectEncodingStringConverter.h"

#include <unicode/ucnv.h>

#include <algorithm>

std::unique_ptr<NVDetectEncodingStringConverter>
NVDetectEncodingStringConverter::converterForEncoding(const QString &encodingName)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(encodingName.toUtf8().constData(), &status);
    if (U_FAILURE(status) || !converter) {
        if (converter)
            ucnv_close(converter);
        return nullptr;
    }
    return std::unique_ptr<NVDetectEncodingStringConverter>(new NVDetectEncodingStringConverter(converter));
}

NVDetectEncodingStringConverter::NVDetectEncodingStringConverter(UConverter *converter)
    : m_converter(converter)
{
}

NVDetectEncodingStringConverter::~NVDetectEncodingStringConverter()
{
    ucnv_close(m_converter);
}

std::optional<QString> NVDetectEncodingStringConverter::convertData(const QByteArray &data)
{
    ucnv_reset(m_converter);
    QString result;
    result.reserve(data.size());
    // One UTF-16 unit per input byte is enough for nearly every character set; overflow is handled by looping.
    const qsizetype capacity = std::clamp<qsizetype>(data.size(), 64, 1 << 20);
    m_workBuffer.resize(size_t(capacity));

    const char *source = data.constData();
    const char *const sourceLimit = source + data.size();
    UErrorCode status = U_ZERO_ERROR;
    do {
        status = U_ZERO_ERROR;
        UChar *target = reinterpret_cast<UChar *>(m_workBuffer.data());
        UChar *const targetStart = target;
        // The whole input is given at once, so the converter is always told it ends here: a sequence cut off
        // at the end becomes U+FFFD instead of vanishing.
        ucnv_toUnicode(m_converter, &target, targetStart + capacity, &source, sourceLimit, nullptr, true, &status);
        result.append(QStringView(targetStart, target - targetStart));
    } while (status == U_BUFFER_OVERFLOW_ERROR);

    if (U_FAILURE(status))
        return std::nullopt;
    return result;
}
