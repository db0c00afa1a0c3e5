#pragma once

// The machinery behind KSTProcess: one launcher thread that makes every child, and one reaper thread that feeds
// their input, drains their output, enforces time-outs and reaps them. Both live as long as the process: the
// runner that owns them is never destroyed, so they are never joined (a child must stay tied to its launcher
// until the very end, and the reaper serves children until then).
//
// Children are made only by the launcher thread because the kernel ties PR_SET_PDEATHSIG to the thread that made
// the child: a short-lived thread would take its children with it. The reaper watches each child through a pidfd
// and reaps exactly that child, never waitpid(-1), which would steal the children of other code (Qt's own).

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KSTProcess;

class KSTProcessRunner final
{
public:
    static KSTProcessRunner &shared();

    // Launches the process (see KSTProcess::launch()).
    int launch(const std::shared_ptr<KSTProcess> &process);
    // Rebuilds the reaper's watch list, after a pause or resume of reading.
    void wakeReaper();

private:
    struct SpawnRequest;
    struct Watch;

    KSTProcessRunner();

    void runLauncher();
    void spawn(SpawnRequest &request);
    void runReaper();
    void watch(std::unique_ptr<Watch> watch);
    void readFrom(Watch &watch, int stream);
    void writeInput(Watch &watch);
    void abandonInput(Watch &watch, const char *reason);
    void reap(Watch &watch);
    void checkDeadlines(Watch &watch, std::chrono::steady_clock::time_point now);
    bool isComplete(const Watch &watch) const;
    void finish(Watch &watch);

    std::mutex m_launchMutex;
    std::condition_variable m_launchCondition;
    std::deque<SpawnRequest *> m_launchRequests; // guarded by m_launchMutex

    std::mutex m_watchMutex;
    std::vector<std::unique_ptr<Watch>> m_newWatches; // guarded by m_watchMutex
    int m_wakeFd = -1;

    // Owned for the life of the process; never joined (see above).
    std::thread m_launcher;
    std::thread m_reaper;
};
