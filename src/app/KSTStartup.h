#pragma once

// What every Kestro executable does first.
namespace KSTStartup {

// First thing in main(), before the QCoreApplication exists and before any thread starts: ignores SIGPIPE, so that
// a child or a receiver that goes away gives EPIPE instead of ending the process, and sets the application's
// identity (name, organisation, version) that settings, folders and --version use, and has Qt's D-Bus types
// registered before Qt's D-Bus thread exists, so that they outlive it at exit. Main thread, once.
void prepareProcess();

// Right after the application object is made, before any other thread starts. Qt 6.4 reads its qt.conf again, without
// a lock, the first time a library path is asked for once the application object exists; asked here, that happens
// on this thread alone (two threads asking at once freed the same memory twice). Main thread, once.
void applicationCreated();

} // namespace KSTStartup
