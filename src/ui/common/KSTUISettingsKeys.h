#pragma once

#include <QString>

// The user-defaults keys this layer reads and writes; the shell uses these constants, never the strings.
namespace KSTUISettingsKeys {

inline const QString ReplacePlaylistWhenOpeningFiles = QStringLiteral("KSTReplacePlaylistWhenOpeningFiles");
inline const QString EnableConnectAndPauseOnLoad = QStringLiteral("KSTEnableConnectAndPauseOnLoad");
inline const QString RecentDocumentURLs = QStringLiteral("KSTRecentDocumentURLs");
inline const QString WebSiteURL = QStringLiteral("KSTWebSiteURL");
inline const QString SuppressCloseWindowWhilePlayingAlert = QStringLiteral("KSTSuppressCloseWindowWhilePlayingAlert");

} // namespace KSTUISettingsKeys
