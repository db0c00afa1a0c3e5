#pragma once

#include <QString>

// The user-defaults keys of a playback session's settings (KSTPlaybackSessionSettings); layers above use these
// constants, never the strings.
namespace KSTStreamingSettingsKeys {

inline const QString TranscodeBurnInTextSubtitles = QStringLiteral("KSTTranscodeBurnInTextSubtitles");
inline const QString TranscodeVolumeFactor = QStringLiteral("KSTTranscodeVolumeFactor");
inline const QString TranscodeBufferDuration = QStringLiteral("KSTTranscodeBufferDuration");
inline const QString TranscodeCacheSize = QStringLiteral("KSTTranscodeCacheSize");
inline const QString UseNetworkServiceTypeVideo = QStringLiteral("KSTUseNetworkServiceTypeVideo");

} // namespace KSTStreamingSettingsKeys
