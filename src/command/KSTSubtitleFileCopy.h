#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A temporary UTF-8 copy of a subtitle file, for a command that cannot read the original's character set.
// The file is removed when the object goes.
class KSTSubtitleFileCopy final
{
public:
    // Decodes the bytes in their detected character set and writes them as UTF-8 to a new file in the temporary
    // folder. None when they cannot be decoded or written.
    static std::unique_ptr<KSTSubtitleFileCopy> createUTF8Copy(const QByteArray &bytes);
    ~KSTSubtitleFileCopy();

    KSTSubtitleFileCopy(const KSTSubtitleFileCopy &) = delete;
    KSTSubtitleFileCopy &operator=(const KSTSubtitleFileCopy &) = delete;

    QString path() const { return m_path; }

private:
    explicit KSTSubtitleFileCopy(QString path)
        : m_path(std::move(path))
    {
    }

    QString m_path;
};
