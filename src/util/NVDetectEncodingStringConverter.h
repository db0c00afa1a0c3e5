#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct UConverter;

// Converts bytes of one named character set to text with ICU. Bytes that are illegal or unassigned in the
// character set become U+FFFD, and so does a multi-byte sequence cut off at the end of the data.
// The work buffer is reused across conversions. Owned by the thread that made it.
class NVDetectEncodingStringConverter final
{
public:
    // None when ICU has no converter for the name.
    static std::unique_ptr<NVDetectEncodingStringConverter> converterForEncoding(const QString &encodingName);
    ~NVDetectEncodingStringConverter();

    NVDetectEncodingStringConverter(const NVDetectEncodingStringConverter &) = delete;
    NVDetectEncodingStringConverter &operator=(const NVDetectEncodingStringConverter &) = delete;

    // None when the conversion ends in an ICU error.
    std::optional<QString> convertData(const QByteArray &data);

private:
    explicit NVDetectEncodingStringConverter(UConverter *converter);

    UConverter *m_converter;
    std::vector<char16_t> m_workBuffer;
};
