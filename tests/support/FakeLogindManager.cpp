#include "FakeLogindManager.h"

#include <fcntl.h>
#include <unistd.h>

FakeLogindManager::~FakeLogindManager()
{
    if (readEnd >= 0)
        ::close(readEnd);
}

int FakeLogindManager::readEndState() const
{
    char byte;
    return ::read(readEnd, &byte, 1) == 0 ? -1 : 0;
}

QDBusUnixFileDescriptor FakeLogindManager::Inhibit(const QString &what, const QString &who, const QString &why,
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
