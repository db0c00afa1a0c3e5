/*
 * Wraps an ICU charset detector. The factory opens it, turns on the markup filter and stores the
 * first bytes; appendData may add more. Each query points ICU at the whole buffer again and reads
 * its top match. The detector is closed when the object is destroyed.
 */
#include "util/NVDetectEncodingStringEncodingDetector.h"

#include <unicode/ucsdet.h>

#include <limits>

std::unique_ptr<NVDetectEncodingStringEncodingDetector>
NVDetectEncodingStringEncodingDetector::detectorWithData(const QByteArray &data)
{
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector *detector = ucsdet_open(&status);
    // A handle that comes back together with a failure status is closed before none is returned.
    if (U_FAILURE(status) || !detector) {
        if (detector)
            ucsdet_close(detector);
        return nullptr;
    }
    ucsdet_enableInputFilter(detector, true);
    std::unique_ptr<NVDetectEncodingStringEncodingDetector> result(
        new NVDetectEncodingStringEncodingDetector(detector));
    result->appendData(data);
    return result;
}

NVDetectEncodingStringEncodingDetector::NVDetectEncodingStringEncodingDetector(UCharsetDetector *detector)
    : m_detector(detector)
{
}

NVDetectEncodingStringEncodingDetector::~NVDetectEncodingStringEncodingDetector()
{
    ucsdet_close(m_detector);
}

std::optional<QString>
NVDetectEncodingStringEncodingDetector::bestEncodingWithMinimalConfidence(int minimalConfidence) const
{
    // ICU counts in 32-bit lengths; a larger buffer is judged by its first 2 GiB, which says as much.
    const qsizetype length = std::min<qsizetype>(m_buffer.size(), std::numeric_limits<int32_t>::max());
    UErrorCode status = U_ZERO_ERROR;
    // The text is set again on every query, so bytes appended after construction count too.
    ucsdet_setText(m_detector, m_buffer.constData(), int32_t(length), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    const UCharsetMatch *match = ucsdet_detect(m_detector, &status);
    if (U_FAILURE(status) || !match)
        return std::nullopt;
    const int32_t confidence = ucsdet_getConfidence(match, &status);
    // A match below the threshold counts as none. With a threshold of 30, confidence 25 gives none
    // and 30 passes.
    if (U_FAILURE(status) || confidence < minimalConfidence)
        return std::nullopt;
    const char *name = ucsdet_getName(match, &status);
    if (U_FAILURE(status) || !name)
        return std::nullopt;
    return QString::fromUtf8(name);
}
