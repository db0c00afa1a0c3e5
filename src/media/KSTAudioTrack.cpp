/*
 * Builds audio tracks from fields or from an archive, where the channel count is the only field of
 * their own. Also makes their translated titles by joining the language name with the layout name
 * for the channel count.
 */
#include "media/KSTAudioTrack.h"

#include <QCoreApplication>

KSTAudioTrackPtr KSTAudioTrack::create(KSTTrackFields fields, quint64 channelCount)
{
    return std::make_shared<const KSTAudioTrack>(std::move(fields), channelCount);
}

// Only counts 1, 2, 3, 4, 6 and 8 have names; 5 or 7 channels, for example, give an empty string.
QString KSTAudioTrack::localizedAudioTrackTypeName(quint64 type)
{
    switch (type) {
    case 1:
        return QCoreApplication::translate("KSTAudioTrack", "mono");
    case 2:
        return QCoreApplication::translate("KSTAudioTrack", "stereo");
    case 3:
        return QCoreApplication::translate("KSTAudioTrack", "2.1");
    case 4:
        return QCoreApplication::translate("KSTAudioTrack", "4.0");
    case 6:
        return QCoreApplication::translate("KSTAudioTrack", "5.1");
    case 8:
        return QCoreApplication::translate("KSTAudioTrack", "7.1");
    default:
        return {};
    }
}

QString KSTAudioTrack::localizedTitle() const
{
    // The language name is asked for in the English locale.
    const QString language = languageNameWithLocale(QStringLiteral("en"));
    const QString layout = localizedAudioTrackTypeName(type());
    if (!language.isEmpty() && !layout.isEmpty())
        return QCoreApplication::translate("KSTAudioTrack", "%1, %2").arg(language, layout);
    // If only one part exists it is returned alone; if both are empty, the result is empty.
    return language.isEmpty() ? layout : language;
}

QString KSTAudioTrack::localizedTitleForIndex(quint64 index) const
{
    // The index is zero-based, so index 1 reads "Track 2".
    QString title = QCoreApplication::translate("KSTAudioTrack", "Track %1").arg(index + 1);
    const QString details = localizedTitle();
    if (!details.isEmpty())
        title += QCoreApplication::translate("KSTAudioTrack", " (%1)").arg(details);
    return title;
}

void KSTAudioTrack::encodeOwnFields(KSTArchiver &coder) const
{
    // The count is stored as a signed 64-bit integer and cast back to quint64 by the archive
    // constructor.
    coder.encodeInteger(QStringLiteral("channelCount"), qint64(m_channelCount));
}

KSTAudioTrack::KSTAudioTrack(const KSTUnarchiver &coder)
    : KSTTrack(coder)
    , m_channelCount(quint64(coder.decodeInteger(QStringLiteral("channelCount"))))
{
}
