#pragma once

// What every Kestro executable does first.
namespace KSTStartup {

// First thing in main(), before the QCoreApplication exists and before any thread starts: ignores SIGPIPE, so that
// a child or a receiver that goes away gives EPIPE instead of ending the process, and sets the application's
// identity (name, organisation, version) that settings, folders and --version use, and has Qt's D-Bus types
// registered before Qt's D-Bus thread exists, so that they outlive it at exit. Main thread, once.
void prepareProcess();

} // namespace KSTStartup
