#pragma once

#include "media/KSTTrack.h"

class KSTAudioTrack;
using KSTAudioTrackPtr = std::shared_ptr<const KSTAudioTrack>;
using KSTAudioTrackList = QList<KSTAudioTrackPtr>;

// An audio stream. Its layout type is its channel count (1 mono, 2 stereo, 3 "2.1", 4 "4.0", 6 "5.1", 8 "7.1").
class KSTAudioTrack final : public KSTTrack
{
public:
    static KSTAudioTrackPtr create(KSTTrackFields fields, quint64 channelCount);

    QString archiveClassName() const override { return QStringLiteral("KSTAudioTrack"); }

    quint64 channelCount() const { return m_channelCount; }
    quint64 type() const { return m_channelCount; }
    // Everything but 0, 1 and 2 channels, odd counts without a name included.
    bool isSurroundSound() const { return type() > 2; }

    // "mono", "stereo", "2.1", "4.0", "5.1", "7.1" (translated); empty for any other type.
    static QString localizedAudioTrackTypeName(quint64 type);
    // "English, 5.1", "English", "5.1", or empty when there is neither a language name nor a layout name.
    QString localizedTitle() const;
    // "Track 2 (English, 5.1)" for index 1; "Track 1" without a title.
    QString localizedTitleForIndex(quint64 index) const;

    explicit KSTAudioTrack(const KSTUnarchiver &coder);
    KSTAudioTrack(KSTTrackFields fields, quint64 channelCount)
        : KSTTrack(std::move(fields))
        , m_channelCount(channelCount)
    {
    }

private:
    void encodeOwnFields(KSTArchiver &coder) const override;

    quint64 m_channelCount = 0;
};
