#pragma once

#include <QDateTime>
#include <QString>

// One log call as the sinks see it. `text` already begins with the logging object's address ("0x… | ").
struct KSTLogMessage
{
    unsigned flag = 0;
    int context = 0;
    QDateTime timestamp;
    QString file; // the source file's name, without folders
    int line = 0;
    QString text;
};
