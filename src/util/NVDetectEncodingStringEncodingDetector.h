#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct UCharsetDetector;

// Guesses the character set of a byte buffer with ICU's detector. Markup between angle brackets is ignored
// for the guess (ICU's input filter), so subtitle styling tags do not sway it. Owned by the thread that made it.
class NVDetectEncodingStringEncodingDetector final
{
public:
    // None when ICU cannot open a detector.
    static std::unique_ptr<NVDetectEncodingStringEncodingDetector> detectorWithData(const QByteArray &data);
    ~NVDetectEncodingStringEncodingDetector();

    NVDetectEncodingStringEncodingDetector(const NVDetectEncodingStringEncodingDetector &) = delete;
    NVDetectEncodingStringEncodingDetector &operator=(const NVDetectEncodingStringEncodingDetector &) = delete;

    void appendData(const QByteArray &data) { m_buffer.append(data); }
    const QByteArray &buffer() const { return m_buffer; }

    // ICU's name for the best match ("UTF-8", "ISO-8859-6", ...), or none when nothing matches with at least
    // the given confidence (0 to 100).
    std::optional<QString> bestEncoding() const { return bestEncodingWithMinimalConfidence(0); }
    std::optional<QString> bestEncodingWithMinimalConfidence(int minimalConfidence) const;

private:
    explicit NVDetectEncodingStringEncodingDetector(UCharsetDetector *detector);

    UCharsetDetector *m_detector;
    QByteArray m_buffer;
};
