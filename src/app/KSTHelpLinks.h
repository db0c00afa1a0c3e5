#pragma once

#include <QString>
#include <QUrl>

// The maker's web pages the Help menu opens. Every link is HTTPS whatever scheme the configured base has, so a
// plain-HTTP base never sends the user to a page that can be altered on the way.
namespace KSTHelpLinks {

// `<base>/help?from=help-menu`.
QUrl helpURL(const QUrl &webSite);
// The release-notes page name of a short version: " β" becomes "b" and the text from the first "-" on is dropped
// ("3.2 β4" → "3.2b4", "3.2-rc1" → "3.2").
QString releaseNotesVersion(const QString &shortVersion);
// `<base>/release-notes/<releaseNotesVersion>.html?from=help-menu`.
QUrl releaseNotesURL(const QUrl &webSite, const QString &shortVersion);

} // namespace KSTHelpLinks
