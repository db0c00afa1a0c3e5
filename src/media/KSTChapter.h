#pragma once

#include <QCborMap>
#include <QList>
#include <QString>

#include <memory>

#include "util/KSTArchiver.h"
#include "util/KSTUnarchiver.h"

class KSTChapter;
using KSTChapterPtr = std::shared_ptr<const KSTChapter>;
using KSTChapterList = QList<KSTChapterPtr>;

// One chapter marker of a movie; an immutable value.
class KSTChapter final : public KSTCoding
{
public:
    KSTChapter(double startTime, double endTime, QString title)
        : m_startTime(startTime)
        , m_endTime(endTime)
        , m_title(std::move(title))
    {
    }
    static KSTChapterPtr create(double startTime, double endTime, QString title);

    double startTime() const { return m_startTime; } // seconds
    double endTime() const { return m_endTime; }     // seconds
    QString title() const { return m_title; }        // empty for none

    // "<KSTChapter: 0x… startTime = 0.000000, endTime = 1.000000, title = "Intro">"
    QString description() const;

    QString archiveClassName() const override { return QStringLiteral("KSTChapter"); }
    // "startTime", "endTime", "title".
    void encodeWithCoder(KSTArchiver &coder) const override;
    explicit KSTChapter(const KSTUnarchiver &coder);

private:
    double m_startTime = 0;
    double m_endTime = 0;
    QString m_title;
};
