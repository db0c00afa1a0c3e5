#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

// logind's Inhibit: records the arguments and hands out the write end of a pipe, so that the test sees the inhibitor
// closed as end of file on the read end.
class FakeLogindManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList lastArguments;
    int calls = 0;
    int readEnd = -1;

    ~FakeLogindManager() override;

    // Open while any copy of the write end is; -1 on end of file, 0 while open.
    int readEndState() const;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                                 const QString &mode);
};
