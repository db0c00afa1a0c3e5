#pragma once

#include "media/KSTMovie.h"
#include "media/KSTURLReference.h"
#include "util/KSTArchiver.h"

#include <QString>

#include <memory>

// One entry of a window's playlist history: the title and file reference of a movie that was finished or
// cleared. The reference is the movie's own object, so later moves of the file show in the entry; a decoded
// entry holds an unresolved reference, which the playlist resolves when the entry is opened again.
// Archived under "_title" and "_URLReference". Main thread only.
class KSTRecentlyOpenedMovie final : public KSTCoding
{
public:
    // The user-info key under which an error names the entry it is about.
    static inline const QString ErrorKey = QStringLiteral("KSTRecentlyOpenedMovieErrorKey");

    explicit KSTRecentlyOpenedMovie(const KSTMovie &movie);
    explicit KSTRecentlyOpenedMovie(const KSTUnarchiver &coder);

    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    const KSTURLReferencePtr &URLReference() const { return m_URLReference; }

    QString archiveClassName() const override { return QStringLiteral("KSTRecentlyOpenedMovie"); }
    void encodeWithCoder(KSTArchiver &coder) const override;
    // Registers the entry and the reference classes with the unarchiver (idempotent).
    static void registerArchiveClass();

private:
    QString m_title;
    KSTURLReferencePtr m_URLReference;
};

using KSTRecentlyOpenedMoviePtr = std::shared_ptr<KSTRecentlyOpenedMovie>;
Q_DECLARE_METATYPE(KSTRecentlyOpenedMoviePtr)
