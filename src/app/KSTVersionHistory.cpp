/*
 * Keeps a per-launch record of which builds ran, in the user defaults, and splits dotted version
 * strings into comparable numbers. recordRunningVersion reads the stored list through history,
 * appends at most one map, and writes the whole list back.
 */
#include "app/KSTVersionHistory.h"

#include "app/KSTBuildVersion.h"
#include "app/report/KSTReportSettingsKeys.h"
#include "util/KSTUserDefaults.h"

#include <QVariantMap>

QString KSTVersionHistory::bundleVersion()
{
    return QStringLiteral(KST_BUNDLE_VERSION);
}

QString KSTVersionHistory::shortBundleVersion()
{
    return QStringLiteral(KST_SHORT_BUNDLE_VERSION);
}

QVariantList KSTVersionHistory::history(const KSTUserDefaults &defaults)
{
    return defaults.value(KSTReportSettingsKeys::VersionHistory).toList();
}

void KSTVersionHistory::recordRunningVersion(KSTUserDefaults &defaults, const QString &bundleVersion,
                                             const QString &shortVersion, const QDateTime &now)
{
    QVariantList records = history(defaults);
    // Repeated launches of one build add nothing. With records for 3.1 then 3.2, running 3.2 again
    // returns here, while running 3.1 appends a third record.
    if (!records.isEmpty() && records.last().toMap().value(QStringLiteral("BundleVersion")).toString() == bundleVersion)
        return;
    records << QVariantMap{{QStringLiteral("BundleVersion"), bundleVersion},
                           {QStringLiteral("ShortBundleVersion"), shortVersion},
                           {QStringLiteral("Date"), now}};
    defaults.setValue(KSTReportSettingsKeys::VersionHistory, records);
}

KSTVersionHistory::VersionComponents KSTVersionHistory::versionComponentsForVersionString(const QString &version)
{
    const QStringList pieces = version.split(QLatin1Char('.'));
    const auto leadingInteger = [&pieces](qsizetype index) -> qint64 {
        const QString piece = pieces.value(index).trimmed();
        qsizetype digits = 0;
        // Only ASCII digits count: "12a" gives 12, and a piece that starts with a non-ASCII digit
        // gives 0.
        while (digits < piece.size() && piece.at(digits).isDigit() && piece.at(digits).unicode() < 128)
            ++digits;
        // Longer runs would overflow; no real version has them.
        return digits > 0 && digits <= 18 ? piece.left(digits).toLongLong() : 0;
    };
    return {leadingInteger(0), leadingInteger(1), leadingInteger(2)};
}
