/*
 * Gathers a rolling log's newest text by prepending files read newest first until the budget is
 * met, then cutting the oldest excess.
 */
#include "util/KSTLogFileReader.h"

#include <QFile>

QString KSTLogFileReader::contentOfFiles(const QStringList &filesNewestFirst, qsizetype maxCharacters)
{
    if (maxCharacters <= 0)
        return {};
    QString text;
    for (const QString &path : filesNewestFirst) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        text.prepend(QString::fromUtf8(file.readAll()));
        if (text.size() >= maxCharacters)
            break;
    }
    if (text.size() > maxCharacters) {
        qsizetype start = text.size() - maxCharacters;
        // Cutting here would orphan a pair's second half, so one unit fewer is kept.
        if (text.at(start).isLowSurrogate())
            ++start;
        text = text.mid(start);
    }
    return text;
}
