#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTRemoteDeviceSet.h"
#include "util/KSTError.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class KSTRemoteDevice;

// The blocks of a problem report's diagnostic text, each built from plain inputs so that no test needs the
// machine's disk, processor or network. A builder answering none leaves its block (and its title) out.
namespace KSTProblemReportBlocks {

// Appends "\n\n" + "--------- <title> ---------\n" + "\n" + the block to `text`; none appends nothing.
void appendBlock(QString &text, const std::optional<QString> &block, const QString &title);

// "<domain> (<code>)"; none without an error.
std::optional<QString> errorInformation(const std::optional<KSTError> &error);

// The bytes free to unprivileged users on the file system holding `path`; none when unreadable.
std::optional<quint64> availableDiskspace(const QByteArray &path = QByteArrayLiteral("/"));
// The first "model name" of a cpuinfo file; none when the file cannot be read or names none.
std::optional<QString> cpuModelName(const QString &cpuinfoPath = QStringLiteral("/proc/cpuinfo"));
// The disk line (only at 2 GiB free or less, or when unknown) and the CPU line, "(null)" for an unknown CPU.
// `freeBytes` none: the free space could not be read.
QString systemInformation(const std::optional<quint64> &freeBytes, const std::optional<QString> &cpu);

// One line per AirPlay and per Chromecast receiver: its name, what the device lists of itself for the report
// and the marks; "No remote devices found." without any. A device equal to `selected` is marked as such.
QString remoteDeviceInformation(const KSTRemoteDeviceSet &airplayDevices, const KSTRemoteDeviceSet &castDevices,
                                const std::shared_ptr<KSTRemoteDevice> &selected);

// The last three entries of the stored version history; none when there is no history (an invalid value).
std::optional<QString> versionHistory(const QVariant &history);

// The selected audio and subtitle tracks; none without a movie or without any line.
std::optional<QString> trackSelection(const KSTMoviePtr &movie);

// Size and probe log of the movie's file, or without a movie the error's URL and loading log; none without
// either.
std::optional<QString> fileInformation(const KSTMoviePtr &movie, const std::optional<KSTError> &error);

} // namespace KSTProblemReportBlocks
