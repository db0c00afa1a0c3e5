#include "app/report/KSTProblemReportBlocks.h"

#include "loading/KSTMovieLoader.h"
#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "playback/KSTRemoteDevice.h"
#include "util/NVByteCountFormatter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <sys/statvfs.h>

namespace {

// How a missing object prints in the diagnostic text (the report service's parsers expect it).
const QString Null = QStringLiteral("(null)");

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : Null;
}

QString deviceLine(const KSTRemoteDevice &device, bool selected)
{
    QStringList details;
    for (const std::optional<QString> &detail : device.problemReportDetails())
        details << orNull(detail);
    const QString marks =
        QLatin1String(device.hasResolution() ? "" : ", unresolved") + QLatin1String(selected ? ", selected" : "");
    return QStringLiteral("- %1 (%2%3)\n").arg(device.name(), details.join(QLatin1String(", ")), marks);
}

// A stored date as the report service reads it; text that is not a date is printed as stored.
QString dateText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QDateTime)
        return value.isValid() ? value.toString() : Null;
    return QLocale::c().toString(value.toDateTime().toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" +0000");
}

QString trackLine(const char *kind, quint64 index, const QString &description)
{
    return QStringLiteral("Selected %1 track %2: %3\n").arg(QLatin1String(kind), QString::number(index), description);
}

} // namespace

namespace KSTProblemReportBlocks {

void appendBlock(QString &text, const std::optional<QString> &block, const QString &title)
{
    if (!block)
        return;
    text += QStringLiteral("\n\n--------- ") + title + QStringLiteral(" ---------\n\n") + *block;
}

std::optional<QString> errorInformation(const std::optional<KSTError> &error)
{
    if (!error)
        return std::nullopt;
    return QStringLiteral("%1 (%2)").arg(error->domain(), QString::number(error->code()));
}

std::optional<quint64> availableDiskspace(const QByteArray &path)
{
    struct statvfs info = {};
    if (statvfs(path.constData(), &info) != 0)
        return std::nullopt;
    return quint64(info.f_bavail) * quint64(info.f_frsize);
}

std::optional<QString> cpuModelName(const QString &cpuinfoPath)
{
    QFile file(cpuinfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Proc files report size 0, so atEnd() holds before the first read: read until the reads run dry instead.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return std::nullopt;
}

QString systemInformation(const std::optional<quint64> &freeBytes, const std::optional<QString> &cpu)
{
    const QString cpuLine = QStringLiteral("CPU: %1\n").arg(orNull(cpu));
    if (!freeBytes)
        return QStringLiteral("Available diskspace could not be determined.\n\n") + cpuLine;
    // Plenty of space is not worth a line; the limit is compared unsigned so that huge values stay huge.
    if (*freeBytes > quint64(0x80000000))
        return cpuLine;
    return QStringLiteral("Available diskspace: ") + NVByteCountFormatter::stringFromByteCount(qint64(*freeBytes))
        + QStringLiteral("\n\n") + cpuLine;
}

QString remoteDeviceInformation(const KSTRemoteDeviceSet &airplayDevices, const KSTRemoteDeviceSet &castDevices,
                                const std::shared_ptr<KSTRemoteDevice> &selected)
{
    QString text;
    for (const KSTRemoteDeviceSet *devices : {&airplayDevices, &castDevices}) {
        for (const std::shared_ptr<KSTRemoteDevice> &device : *devices) {
            if (device)
                text += deviceLine(*device, KSTRemoteDevice::Equal()(device, selected) && selected);
        }
    }
    return text.isEmpty() ? QStringLiteral("No remote devices found.") : text;
}

std::optional<QString> versionHistory(const QVariant &history)
{
    if (!history.isValid())
        return std::nullopt;
    const QVariantList entries = history.toList();
    QStringList texts;
    for (qsizetype i = std::max<qsizetype>(0, entries.size() - 3); i < entries.size(); ++i) {
        const QVariantMap entry = entries.at(i).toMap();
        const QVariant bundleVersion = entry.value(QStringLiteral("BundleVersion"));
        texts += QStringLiteral("Version: %1 (%2)\nDate: %3")
                     .arg(entry.value(QStringLiteral("ShortBundleVersion")).toString(),
                          bundleVersion.isValid() ? bundleVersion.toString() : Null,
                          dateText(entry.value(QStringLiteral("Date"))));
    }
    return texts.join(QStringLiteral("\n\n"));
}

std::optional<QString> trackSelection(const KSTMoviePtr &movie)
{
    if (!movie)
        return std::nullopt;
    QString text;
    const quint64 audio = movie->selectedAudioTrackIndex();
    if (audio != KSTMovieTrackIndexAutomatic) {
        const KSTAudioTrackList tracks = movie->audioTracks();
        text += trackLine("audio", audio,
                          audio < quint64(tracks.size()) ? tracks.at(qsizetype(audio))->description() : Null);
    }
    const quint64 subtitle = movie->selectedSubtitleTrackIndex();
    if (subtitle != KSTMovieTrackIndexAutomatic) {
        const KSTSubtitleTrackList tracks = movie->subtitleTracks();
        text += trackLine("subtitle", subtitle,
                          subtitle < quint64(tracks.size()) ? tracks.at(qsizetype(subtitle))->description() : Null);
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> fileInformation(const KSTMoviePtr &movie, const std::optional<KSTError> &error)
{
    if (!movie && !error)
        return std::nullopt;
    const QUrl url = movie ? (movie->urlReference() ? movie->urlReference()->url() : QUrl()) : error->url();
    const QString log = movie ? movie->parseLog() : error->userInfoValue(KSTMovieLoadingLogKey).toString();
    QString text;
    if (url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        if (info.isFile())
            text += QStringLiteral("File size: ") + NVByteCountFormatter::stringFromByteCount(info.size())
                + QStringLiteral("\n\n");
    }
    if (!log.isEmpty())
        text += log + QStringLiteral("\n\n");
    return text;
}

} // namespace KSTProblemReportBlocks
