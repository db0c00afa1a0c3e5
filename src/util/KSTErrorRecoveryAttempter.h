#pragma once

#include <QObject>

class KSTError;

// Carries out the option a user picked in an error's alert (the index into the error's recovery options).
// Errors refer to their attempter weakly, so an attempter that went away simply leaves the choice unanswered.
//
// Threads: main thread only. Owned by whoever makes it (the application delegate, a window controller).
class KSTErrorRecoveryAttempter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void attemptRecovery(const KSTError &error, int optionIndex) = 0;
};
