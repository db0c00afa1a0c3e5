#pragma once

#include <QString>

// The user-defaults keys of problem and crash reports, and the version history they send.
namespace KSTReportSettingsKeys {

// A list of records {"BundleVersion", "ShortBundleVersion", "Date"}, oldest first (KSTVersionHistory).
inline const QString VersionHistory = QStringLiteral("KSTVersionHistory");
inline const QString ReportProblemName = QStringLiteral("KSTReportProblemName");
inline const QString ReportProblemEmail = QStringLiteral("KSTReportProblemEmail");
inline const QString ReportProblemWantReply = QStringLiteral("KSTReportProblemWantReply");
inline const QString ProblemReportURL = QStringLiteral("KSTProblemReportURL");
inline const QString CrashReportURL = QStringLiteral("KSTCrashReportURL");

} // namespace KSTReportSettingsKeys
