#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantList>

class KSTUserDefaults;

// Which versions of the application ran, oldest first, in the setting `KSTVersionHistory`: a list of records
// {"BundleVersion", "ShortBundleVersion", "Date"}. The problem report reads it.
namespace KSTVersionHistory {

inline const QString Key = QStringLiteral("KSTVersionHistory");

// The running build's versions, as configured by the build.
QString bundleVersion();
QString shortBundleVersion();

// Appends a record of this build at `now` unless the last record names the same bundle version (only the last
// is compared: going back to a build that ran before, but not last, appends it again). Main thread, at launch.
void recordRunningVersion(KSTUserDefaults &defaults, const QString &bundleVersion, const QString &shortVersion,
                          const QDateTime &now);

QVariantList history(const KSTUserDefaults &defaults);

} // namespace KSTVersionHistory
