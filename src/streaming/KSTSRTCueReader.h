#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>

// The SRT grammar, one line at a time: an index line, a timing line ("start --> end", anything after the end
// time ignored), then text lines up to an empty line. Lines that do not fit are skipped, so a damaged file
// loses only the cues it damages. Never fails.
class KSTSRTCueReader final
{
public:
    // Text lines joined by LF, the cue's index, its start and end in seconds. Called on the feeding thread.
    using CueBlock = std::function<void(const QString &text, std::int64_t index, double start, double end)>;

    explicit KSTSRTCueReader(CueBlock block);

    void addLine(const QString &line);
    // The data ended: delivers a cue still waiting for its empty line.
    void finish();

    // Seconds of "h:m:s,f" (also "." or ":" before the fraction digits), NaN when the text is no SRT time.
    static double parseTimestamp(QStringView text);

private:
    enum class State { Index, Timing, Text };

    void deliverAndReset();

    CueBlock m_block;
    State m_state = State::Index;
    std::int64_t m_index = 0;
    double m_start = 0;
    double m_end = 0;
    QString m_text;
    bool m_hasText = false;
};
