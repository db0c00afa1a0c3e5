#pragma once

#include <QString>

// What the file watcher tells an object that follows one file. Every call comes on the main thread.
class KSTFilePresenter
{
public:
    virtual ~KSTFilePresenter() = default;

    // The file was renamed or moved between watched folders; newPath is its absolute path now.
    virtual void presentedItemDidMove(const QString &newPath) = 0;
    // The file's name was removed or its last link went away.
    virtual void presentedItemWasDeleted() = 0;
    // The file moved to a folder the watcher does not see; where it went is not known.
    virtual void presentedItemMovedOutOfSight() = 0;
};
