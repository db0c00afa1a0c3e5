#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <mutex>
#include <utility>
#include <vector>

// The cues of one subtitle track and their WebVTT text, for one HLS subtitle segment or for the whole track.
// One thread (the track's load operation) adds cues while any thread writes WebVTT; every member is
// thread-safe. The store's mutex is the "cue lock": whoever also holds a load operation's lock takes that
// one first.
class KSTWebVTT final
{
public:
    // Cue settings in the order they are written ("name:value"); none of today's cues carry any.
    using CueSettings = QList<std::pair<QString, QVariant>>;

    KSTWebVTT() = default;
    KSTWebVTT(const KSTWebVTT &) = delete;
    KSTWebVTT &operator=(const KSTWebVTT &) = delete;

    // Stores a cue, kept in order of start; cues with equal starts keep the order of adding. The text is
    // SRT cue text (lines joined by LF) and is made WebVTT-safe here. Negative times count as 0; a cue
    // whose start or end is NaN is not stored. Adding to a complete store is an internal error.
    void addCueWithText(const QString &text, double startTime, double endTime, const CueSettings &settings = {});
    qsizetype cueCount() const;

    // Complete: no more cues will come. Completion cannot be taken back.
    bool isComplete() const;
    void setComplete(bool complete);

    // WebVTT holding every cue that overlaps [startTime, endTime], both bounds inclusive, so a cue crossing
    // a segment boundary is in both segments. Local time 0 is tied to the transport streams' 1.4-s offset.
    // The text forms are for reading the result (tests); the server sends the data forms.
    QString webVTTStringForSegmentWithStartTime(double startTime, double endTime) const;
    QByteArray webVTTDataForSegmentWithStartTime(double startTime, double endTime) const;
    // The whole track.
    QString webVTTString() const;
    QByteArray webVTTData() const;

    // "hh:mm:ss.mmm" (more hour digits when needed) of t rounded to whole milliseconds; negative and NaN
    // times are written as 0.
    static QString timestampFromInterval(double seconds);
    static QString serializedCueSettings(const CueSettings &settings);

private:
    struct Cue
    {
        QString text; // WebVTT-safe
        double start;
        double end;
        CueSettings settings;
    };

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<Cue> m_cues; // ordered by start
    bool m_complete = false;
};
