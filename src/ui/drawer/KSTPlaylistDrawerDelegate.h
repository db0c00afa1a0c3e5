#pragma once

#include <QList>

class KSTError;

// What the drawer hands to its window controller. Implemented by a QObject; held weakly. Main thread.
class KSTPlaylistDrawerDelegate
{
public:
    virtual ~KSTPlaylistDrawerDelegate() = default;

    // Errors of reopening a history entry (one or several; never called with none).
    virtual void presentLoadErrors(const QList<KSTError> &errors) = 0;
};
