// Flushes files to disk on a thread of its own, so that the engine thread goes on
// receiving and forwarding while the disk works: a flush of the forwarding buffers takes
// milliseconds, and every acknowledgement to a device waits for one. Jobs run one after
// the other in the order they were submitted.
//
// Submit() is called on one thread (the engine thread); `done` runs on the flusher's
// thread. The destructor finishes the jobs already submitted, then ends the thread.
#pragma once

#include "platform/WorkerThread.h"

#include <QString>

#include <functional>
#include <vector>

namespace tarvo::engine {

class TFlusher {
public:
    struct TFile {
        int Fd = -1;       // owned by the job: closed once flushed
        QString Path;      // for the reason of a failure
        bool Folder = false; // the folder entry of the file must reach the disk too
    };
    struct TResult {
        bool Ok = true;
        QString Error;
    };

    void Submit(std::vector<TFile> files, std::function<void(const TResult&)> done);

private:
    struct TJob {
        std::vector<TFile> Files;
        std::function<void(const TResult&)> Done;
    };
    static void Flush(TJob& job);

    platform::TWorkerThread<TJob> m_worker{&TFlusher::Flush};
};

} // namespace tarvo::engine
