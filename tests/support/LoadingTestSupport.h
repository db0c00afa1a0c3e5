#pragma once

// Shared set-up of the loading tests: settings in a folder of their own, stand-in tools, generated clips.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "GeneratedClips.h"
#include "media/KSTAudioTrackSelectionController.h"
#include "media/KSTMediaSettingsKeys.h"
#include "media/KSTSubtitlesTrackSelectionController.h"
#include "util/KSTUserDefaults.h"

namespace KSTLoadingTestSupport {

// Points the application's settings at a fresh folder. Call before anything reads the settings.
inline void isolateSettings(const QTemporaryDir &folder)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
}

// The settings the loading tests hand to the loader: the application's file in the isolated folder (isolated
// first); made on first use and kept until the process ends.
inline KSTUserDefaults &settings()
{
    static KSTUserDefaults *const defaults = new KSTUserDefaults(KSTUserDefaults::standardFileName());
    return *defaults;
}

// The shipped values of the six track-selection settings, the user's values removed.
inline void resetTrackSelectionSettings()
{
    KSTUserDefaults &defaults = settings();
    const QVariantMap shipped{
        {KSTMediaSettingsKeys::AudioTrackSelectionLanguage, QStringLiteral("system")},
        {KSTMediaSettingsKeys::AudioTrackSelectionSurround, false},
        {KSTMediaSettingsKeys::AudioTrackSelectionAdditionalLanguageCodes, QVariantList()},
        {KSTMediaSettingsKeys::EnableAutoselectSubtitles, true},
        {KSTMediaSettingsKeys::SubtitlesTrackSelectionLocale, QString()},
        {KSTMediaSettingsKeys::SubtitlesTrackSelectionAdditionalLocales, QVariantList()},
    };
    defaults.registerDefaults(shipped);
    for (auto it = shipped.begin(); it != shipped.end(); ++it)
        defaults.remove(it.key());
}

// A tools folder holding `name` as a shell script with the given body; KESTRO_TOOLS_DIR points at it until the
// returned folder goes (the caller restores the real folder).
inline std::unique_ptr<QTemporaryDir> fakeTool(const QString &name, const QByteArray &scriptBody)
{
    auto tools = std::make_unique<QTemporaryDir>();
    const QString path = tools->filePath(name);
    if (!KSTGeneratedClips::writeFile(path, "#!/bin/sh\n" + scriptBody + "\n")
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther))
        qFatal("cannot write the stand-in tool");
    qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools->path()));
    return tools;
}

// One second of H.264 (yuv420p) and AAC in the container the extension names.
inline bool makeClip(const QString &path, const QString &size = QStringLiteral("160x120"), int seconds = 1)
{
    return KSTGeneratedClips::ffmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=10:duration=%2").arg(size).arg(seconds), "-f",
         "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
}

inline QByteArray srt(const QByteArray &text = "Hello")
{
    return "1\n00:00:00,100 --> 00:00:00,900\n" + text + "\n";
}

} // namespace KSTLoadingTestSupport
