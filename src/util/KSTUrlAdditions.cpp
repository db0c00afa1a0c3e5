#include "util/KSTUrlAdditions.h"

bool KSTUrlAdditions::nv_matchesBaseNameOfURL(const QUrl &url, const QUrl &other)
{
    QString base = other.fileName();
    // Only the last extension goes; a name that only starts with a dot (".hidden") has none.
    if (const qsizetype dot = base.lastIndexOf(u'.'); dot > 0)
        base.truncate(dot);
    const QString name = url.fileName();
    // A file is not its own companion: Movie.mkv does not go with Movie.mkv.
    if (name.compare(other.fileName(), Qt::CaseInsensitive) == 0)
        return false;
    return base.size() < name.size() && name.startsWith(base, Qt::CaseInsensitive) && name.at(base.size()) == u'.';
}
