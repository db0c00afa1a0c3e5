/*
 * Decodes subtitle bytes into text and writes them to a new UTF-8 file in the temporary folder.
 * The returned object owns that file and deletes it when the object is destroyed.
 */
#include "command/KSTSubtitleFileCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include "util/KSTDetectEncoding.h"

std::unique_ptr<KSTSubtitleFileCopy> KSTSubtitleFileCopy::createUTF8Copy(const QByteArray &bytes)
{
    const std::optional<QString> text = KSTDetectEncoding::nv_stringWithDataDetectEncoding(bytes);
    if (!text)
        return nullptr;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kestro-subtitles-XXXXXX.srt"));
    // Keeps the file on disk after the QTemporaryFile goes out of scope at return; from then on
    // the copy's destructor is what removes it.
    file.setAutoRemove(false);
    if (!file.open())
        return nullptr;
    // The owner is made before writing, so a failed write below drops it and its destructor
    // removes the half-written file.
    std::unique_ptr<KSTSubtitleFileCopy> copy(new KSTSubtitleFileCopy(file.fileName()));
    const QByteArray utf8 = text->toUtf8();
    if (file.write(utf8) != utf8.size() || !file.flush())
        return nullptr;
    return copy;
}

KSTSubtitleFileCopy::~KSTSubtitleFileCopy()
{
    QFile::remove(m_path);
}
