// The worker threads of a host: started, waited for with a bound, and left to end with the
// process when the host goes while one still runs (a device that never lets go of a write).
// The Qt and the console host keep theirs here.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/threads.h"

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Threads still running are detached: they end with the process.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts fn on a new thread. False when no thread can be started.
    bool Start(std::function<void()> fn);
    // Waits at most limitMs until every thread has ended, and joins them. True when none is
    // left; false when one still runs (it is kept, and a later call waits for it again).
    bool JoinFor(unsigned limitMs);

private:
    // How many threads still run. It lives apart from this object, since a detached thread
    // counts itself out after the object is gone.
    struct Count {
        platform::Mutex mutex;
        platform::Condition ended;
        int running = 0;
    };
    std::shared_ptr<Count> count_ = std::make_shared<Count>();
    std::vector<platform::Thread> threads_;
};
