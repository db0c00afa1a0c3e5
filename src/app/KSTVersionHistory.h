#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantList>

class KSTUserDefaults;

// Which versions of the application ran, oldest first, in the setting `KSTVersionHistory`: a list of records
// {"BundleVersion", "ShortBundleVersion", "Date"}. The problem report reads it.
namespace KSTVersionHistory {

// The running build's versions, as configured by the build.
QString bundleVersion();
QString shortBundleVersion();

// Appends a record of this build at `now` unless the last record names the same bundle version (only the last
// is compared: going back to a build that ran before, but not last, appends it again). Main thread, at launch.
void recordRunningVersion(KSTUserDefaults &defaults, const QString &bundleVersion, const QString &shortVersion,
                          const QDateTime &now);

QVariantList history(const KSTUserDefaults &defaults);

// The first three pieces of a dotted version, each read as its leading digits (0 when there are none or the
// piece is missing): "3.2 β4" → 3, 2, 0; "3.2-rc1" → 3, 2, 0. Compared piece by piece, major first.
struct VersionComponents
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;

    auto operator<=>(const VersionComponents &) const = default;
};
VersionComponents versionComponentsForVersionString(const QString &version);

} // namespace KSTVersionHistory
