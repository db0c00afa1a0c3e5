#include "app/KSTVersionHistory.h"

#include "app/KSTBuildVersion.h"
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
    return defaults.value(Key).toList();
}

void KSTVersionHistory::recordRunningVersion(KSTUserDefaults &defaults, const QString &bundleVersion,
                                             const QString &shortVersion, const QDateTime &now)
{
    QVariantList records = history(defaults);
    if (!records.isEmpty() && records.last().toMap().value(QStringLiteral("BundleVersion")).toString() == bundleVersion)
        return;
    records << QVariantMap{{QStringLiteral("BundleVersion"), bundleVersion},
                           {QStringLiteral("ShortBundleVersion"), shortVersion},
                           {QStringLiteral("Date"), now}};
    defaults.setValue(Key, records);
}
