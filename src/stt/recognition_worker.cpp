#include "stt/recognition_worker.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zephra {

void RecognitionWorker::releaseFreedMemory() {
#ifdef __GLIBC__
    // A recognition allocates and frees a few hundred MiB (whisper.cpp's compute buffers). The
    // freed memory stays with this thread's heap unless it is handed back: without this the
    // server's resident memory grew by about 10 MiB with every whisper recognition.
    malloc_trim(0);
#endif
}

RecognitionWorker::~RecognitionWorker() {
    if (!stopped_) stop(kStopWait);
}

bool RecognitionWorker::stop(std::chrono::milliseconds limit) {
    stopped_ = true;
    std::deque<std::function<void()>> dropped;
    bool ended = true;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        dropped.swap(shared_->tasks);
        shared_->wake.notify_all();
        if (!shared_->idle.wait_for(lock, limit, [this] { return !shared_->busy; })) {
            shared_->abandoned = true;
            ended = false;
        }
    }
    if (thread_.joinable()) {
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    return ended;
    // dropped goes here, on the owner's thread.
}

void RecognitionWorker::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->mutex);
        // After stop() a task is kept, never run, and goes with the worker.
        shared_->tasks.push_back(std::move(task));
        if (shared_->stopping) return;
        if (!thread_.joinable()) thread_ = std::thread(&RecognitionWorker::loop, shared_);
    }
    shared_->wake.notify_one();
}

void RecognitionWorker::loop(std::shared_ptr<Shared> shared) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
            if (shared->stopping) return;
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
            shared->busy = true;
        }
        task();
        task = nullptr;
        {
            std::lock_guard lock(shared->mutex);
            shared->busy = false;
        }
        shared->idle.notify_all();
    }
}

}  // namespace zephra
