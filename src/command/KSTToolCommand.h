#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class KSTProcess;

// One run of an external tool as an argument list, never a shell command line, while it is being built.
struct KSTToolCommand
{
    QString toolName; // "ffmpeg" or "ffprobe", found in the tools folder
    QStringList arguments;
    // Fed to standard input after a successful launch; standard input is /dev/null when there is none.
    std::optional<QByteArray> standardInput;
    // Files the command reads that must live as long as the process object (temporary subtitle copies).
    std::vector<std::shared_ptr<const void>> resources;

    KSTToolCommand &operator<<(const QString &argument)
    {
        arguments << argument;
        return *this;
    }
    // Appends each blank-separated word of `words` as one argument.
    KSTToolCommand &addWords(QStringView words);

    // An unlaunched process for the command. The returned pointer also owns `resources`: they go when the
    // caller's last reference to the process goes.
    std::shared_ptr<KSTProcess> makeProcess() const;
};
