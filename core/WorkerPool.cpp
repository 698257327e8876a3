/*
 * Shares a job's indexes between the calling thread and waiting workers. Run fills in the job
 * fields and then raises FGeneration, which wakes the workers; all draw chunks from FNext until it
 * passes the count. Stop wakes them the same way with FStopping set. No lock guards this state, so
 * SetThreads and Run must not overlap.
 */
#include "core/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace {

// Checks of a value before sleeping on it: a tick's phases follow each other
// within microseconds, sooner than a sleeping thread wakes.
constexpr int SpinChecks = 256;

inline void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until value differs from old.
template <typename T>
void AwaitChange(const std::atomic<T>& value, T old)
{
    for (int i = 0; i < SpinChecks; ++i) {
        if (value.load(std::memory_order_acquire) != old) return;
        Relax();
    }
    while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

}  // namespace

TWorkerPool::~TWorkerPool()
{
    Stop();
}

void TWorkerPool::SetThreads(int threads)
{
    threads = std::max(threads, 1);
    if (threads == Threads()) return;
    Stop();
    // Left set by an earlier Stop, the flag would make new workers quit at their first job and Run
    // wait forever.
    FStopping.store(false);
    // The generation before any job: a thread that starts late still sees the first.
    const std::uint32_t generation = FGeneration.load(std::memory_order_acquire);
    for (int i = 1; i < threads; ++i) {
        try {
            FWorkers.emplace_back([this, generation] { Work(generation); });
        } catch (const std::system_error&) {
            break;  // the system's limit: the threads that started serve
        }
    }
}

void TWorkerPool::Stop()
{
    if (FWorkers.empty()) return;
    // Set before the generation rises, so that a woken worker sees the flag and does not start on
    // a job.
    FStopping.store(true, std::memory_order_release);
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
    FGeneration.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
    FWorkers.clear();
}

void TWorkerPool::Run(int count, int chunk, TJob job, void* context)
{
    if (count <= 0) return;
    chunk = std::max(chunk, 1);
    if (FWorkers.empty() || count <= chunk) {
        job(context, 0, count);
        return;
    }
    FJob = job;
    FContext = context;
    FCount = count;
    FChunk = chunk;
    FNext.store(0, std::memory_order_relaxed);
    // Must precede the generation step, or a quick worker could count down before the total is in
    // place.
    FBusy.store(static_cast<int>(FWorkers.size()), std::memory_order_relaxed);
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
    FGeneration.notify_all();
    TakeChunks();
    // Waits even for workers that got no chunk: they still read the job fields, which the next Run
    // overwrites.
    for (int busy = FBusy.load(std::memory_order_acquire); busy != 0; busy = FBusy.load(std::memory_order_acquire))
        AwaitChange(FBusy, busy);
}

void TWorkerPool::TakeChunks()
{
    for (;;) {
        // With count 10 and chunk 4 the draws give 0 to 4, 4 to 8 and 8 to 10; the next draw, 12,
        // ends the loop.
        const int begin = FNext.fetch_add(FChunk, std::memory_order_relaxed);
        if (begin >= FCount) return;
        FJob(FContext, begin, std::min(FCount, begin + FChunk));
    }
}

void TWorkerPool::Work(std::uint32_t seen)
{
    for (;;) {
        AwaitChange(FGeneration, seen);
        seen = FGeneration.load(std::memory_order_acquire);
        if (FStopping.load(std::memory_order_acquire)) return;
        TakeChunks();
        if (FBusy.fetch_sub(1, std::memory_order_acq_rel) == 1) FBusy.notify_one();
    }
}
