#pragma once

#include <QObject>

class KSTURLReference;

// Process-wide announcement of deleted references, for objects that watch every reference (movies do, to drop
// sidecar subtitle tracks). One object for the process, living on the main thread and never
// destroyed; emitted there by KSTURLReference.
class KSTURLReferenceNotifier final : public QObject
{
    Q_OBJECT
public:
    static KSTURLReferenceNotifier &shared();

Q_SIGNALS:
    // The pointer identifies the reference; it is alive while the signal is delivered.
    void referenceDeleted(KSTURLReference *reference);
};
