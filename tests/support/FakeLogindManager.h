#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

// logind's Inhibit, for tests that register it on a private bus: records the arguments and hands out the write end of a pipe, so that the test sees the inhibitor
// closed as end of file on the read end.
class FakeLogindManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList lastArguments;
    int calls = 0;
    int readEnd = -1;

    ~FakeLogindManager() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    // Open while any copy of the write end is; -1 on end of file, 0 while open.
    int readEndState() const
    {
        char byte;
        return ::read(readEnd, &byte, 1) == 0 ? -1 : 0;
    }

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                                 const QString &mode)
    {
        ++calls;
        lastArguments = {what, who, why, mode};
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            return {};
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = ends[0];
        // The reply carries a duplicate; ours closes here.
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);
        return handed;
    }
};
