#pragma once

#include <QString>

// The user-defaults keys of the segmenting command's settings (read by whoever makes the KSTTranscodeSettings);
// layers above use these constants, never the strings.
namespace KSTCommandSettingsKeys {

inline const QString TranscodeAllowH264Passthrough = QStringLiteral("KSTTranscodeAllowH264Passthrough");
inline const QString TranscodeUseHardwareAcceleratedEncoding =
    QStringLiteral("KSTTranscodeUseHardwareAcceleratedEncoding");
inline const QString TranscodeWithHDSettingsPixelThreshold = QStringLiteral("KSTTranscodeWithHDSettingsPixelThreshold");

} // namespace KSTCommandSettingsKeys
