/*
 * Holds one chapter's start and end in seconds and its title, shared as a pointer to const. It
 * writes those three values to an archiver and reads them back under the same keys.
 */
#include "media/KSTChapter.h"

KSTChapterPtr KSTChapter::create(double startTime, double endTime, QString title)
{
    return std::make_shared<const KSTChapter>(startTime, endTime, std::move(title));
}

QString KSTChapter::description() const
{
    QString text = QString::asprintf("<KSTChapter: %p startTime = %f, endTime = %f", static_cast<const void *>(this),
                                     m_startTime, m_endTime);
    // An empty title is left out of the text.
    if (!m_title.isEmpty())
        text += QStringLiteral(", title = \"") + m_title + QLatin1Char('"');
    return text + QLatin1Char('>');
}

void KSTChapter::encodeWithCoder(KSTArchiver &coder) const
{
    coder.encodeDouble(QStringLiteral("startTime"), m_startTime);
    coder.encodeDouble(QStringLiteral("endTime"), m_endTime);
    // Only a null title is skipped; an empty but non-null one is still written.
    if (!m_title.isNull())
        coder.encodeString(QStringLiteral("title"), m_title);
}

KSTChapter::KSTChapter(const KSTUnarchiver &coder)
    : m_startTime(coder.decodeDouble(QStringLiteral("startTime")))
    , m_endTime(coder.decodeDouble(QStringLiteral("endTime")))
    , m_title(coder.decodeString(QStringLiteral("title")))
{
}
