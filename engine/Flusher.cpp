/*
 * Runs each job's files through fdatasync on the worker thread, closing every descriptor and
 * syncing its folder when asked. It then hands one result to the job's callback.
 */
#include "engine/Flusher.h"

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <cerrno>

#include <unistd.h>

namespace tarvo::engine {

void TFlusher::Submit(std::vector<TFile> files, std::function<void(const TResult&)> done)
{
    m_worker.Post({std::move(files), std::move(done)});
}

void TFlusher::Flush(TJob& job)
{
    TResult result;
    for (TFile& file : job.Files) {
        // Every file is still synced and closed after a failure; only the first error is kept.
        if (::fdatasync(file.Fd) != 0 && result.Ok) {
            result.Ok = false;
            result.Error =
                QStringLiteral("cannot flush %1: %2").arg(file.Path, platform::ErrnoText(errno));
        }
        ::close(file.Fd);
        QString error;
        if (file.Folder && !platform::SyncFolderOf(file.Path, &error) && result.Ok) {
            result.Ok = false;
            result.Error = error;
        }
    }
    if (job.Done)
        job.Done(result);
}

} // namespace tarvo::engine
