#include "app/KSTHelpLinks.h"

#include <QUrlQuery>

namespace {

QUrl pageURL(const QUrl &webSite, const QString &path)
{
    QUrl url = webSite;
    url.setScheme(QStringLiteral("https"));
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(QStringLiteral("from=help-menu"));
    url.setFragment(QString());
    return url;
}

} // namespace

QUrl KSTHelpLinks::helpURL(const QUrl &webSite)
{
    return pageURL(webSite, QStringLiteral("/help"));
}

QString KSTHelpLinks::releaseNotesVersion(const QString &shortVersion)
{
    QString version = shortVersion;
    version.replace(QStringLiteral(" \u03B2"), QStringLiteral("b"));
    const qsizetype dash = version.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        version.truncate(dash);
    return version;
}

QUrl KSTHelpLinks::releaseNotesURL(const QUrl &webSite, const QString &shortVersion)
{
    return pageURL(webSite, QStringLiteral("/release-notes/%1.html").arg(releaseNotesVersion(shortVersion)));
}
