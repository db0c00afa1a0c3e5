#include "streaming/KSTWebVTT.h"

#include "streaming/KSTWebVTTCueText.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Local time 0 of every subtitle segment is 126000 ticks of the 90-kHz clock: the 1.4 s by which the
// transport streams start.
constexpr char kHeader[] = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000, LOCAL:00:00:00.000\n\n";

// Far beyond any movie, small enough that the milliseconds fit in 64 bits.
constexpr double kLargestWrittenTime = 1e12;

double clampedCueTime(double seconds)
{
    return seconds < 0 ? 0 : seconds;
}

QByteArray timestampBytes(double seconds)
{
    // Round first, then split with integers: 59.9996 must become 00:01:00.000, never 00:00:60.000.
    const qint64 ms = seconds > 0 ? std::llround(std::min(seconds, kLargestWrittenTime) * 1000) : 0;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%02lld:%02d:%02d.%03d", ms / 3'600'000, int(ms / 60'000 % 60),
                                     int(ms / 1000 % 60), int(ms % 1000));
    return QByteArray(text, length);
}

} // namespace

void KSTWebVTT::addCueWithText(const QString &text, double startTime, double endTime, const CueSettings &settings)
{
    if (std::isnan(startTime) || std::isnan(endTime))
        return;
    Cue cue{KSTWebVTTCueText::fromSRTText(text), clampedCueTime(startTime), clampedCueTime(endTime), settings};

    std::lock_guard lock(m_mutex);
    KST_ASSERT(!m_complete, "Cannot add cues after the WebVTT object has been declared complete.");
    // Before the first cue that starts later: equal starts keep the order of adding, and the usual case (cues
    // arriving in order) appends.
    const auto position = std::upper_bound(m_cues.begin(), m_cues.end(), cue.start,
                                           [](double start, const Cue &stored) { return start < stored.start; });
    m_cues.insert(position, std::move(cue));
}

qsizetype KSTWebVTT::cueCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_cues.size());
}

bool KSTWebVTT::isComplete() const
{
    std::lock_guard lock(m_mutex);
    return m_complete;
}

void KSTWebVTT::setComplete(bool complete)
{
    std::lock_guard lock(m_mutex);
    KST_ASSERT(complete || !m_complete, "Cannot set completed back to NO");
    m_complete = complete;
}

QByteArray KSTWebVTT::webVTTDataForSegmentWithStartTime(double startTime, double endTime) const
{
    QByteArray data(kHeader);
    std::lock_guard lock(m_mutex);
    for (const Cue &cue : m_cues) {
        if (cue.start > endTime)
            break;
        if (cue.end < startTime)
            continue;
        data += timestampBytes(cue.start);
        data += " --> ";
        data += timestampBytes(cue.end);
        data += serializedCueSettings(cue.settings).toUtf8();
        data += '\n';
        data += cue.text.toUtf8();
        data += "\n\n";
    }
    return data;
}

QString KSTWebVTT::webVTTStringForSegmentWithStartTime(double startTime, double endTime) const
{
    return QString::fromUtf8(webVTTDataForSegmentWithStartTime(startTime, endTime));
}

QByteArray KSTWebVTT::webVTTData() const
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return webVTTDataForSegmentWithStartTime(-infinity, infinity);
}

QString KSTWebVTT::webVTTString() const
{
    return QString::fromUtf8(webVTTData());
}

QString KSTWebVTT::timestampFromInterval(double seconds)
{
    return QString::fromLatin1(timestampBytes(seconds));
}

QString KSTWebVTT::serializedCueSettings(const CueSettings &settings)
{
    QString text;
    for (const auto &[name, value] : settings) {
        bool isNumber = false;
        const double number = value.toDouble(&isNumber);
        const bool isFraction = isNumber && value.typeId() != QMetaType::QString && number > 0 && number < 1;
        text +=
            u' ' + name + u':' + (isFraction ? QString::number(std::lround(number * 100)) + u'%' : value.toString());
    }
    return text;
}
