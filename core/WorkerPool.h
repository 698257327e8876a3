#pragma once
// A small pool of threads for one simulation's tick: the calling thread and
// the pool's threads share the indexes 0 to count - 1 of a job in chunks, and
// Run returns once every index is done. A job is a plain function and a
// pointer, so that running one allocates nothing. Each index must touch only
// what no other index touches: the result then does not depend on how many
// threads there are or which one took which chunk.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class TWorkerPool {
public:
    // Work on the indexes [begin, end) of the job.
    using TJob = void (*)(void* context, int begin, int end);

    TWorkerPool() = default;
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Threads in all, the calling one included: 1 or more (a smaller number
    // counts as 1). Starting a thread may fail (the system's limit): the pool
    // then has those that started. Threads() tells.
    void SetThreads(int threads);
    int Threads() const { return static_cast<int>(FWorkers.size()) + 1; }

    // Runs job over 0 to count - 1 in chunks of at most chunk indexes; on the
    // calling thread alone when the pool has no other thread or count is small.
    void Run(int count, int chunk, TJob job, void* context);

private:
    void Work(std::uint32_t seen);
    void TakeChunks();
    void Stop();

    std::vector<std::thread> FWorkers;
    // The job being run, published by FGeneration.
    TJob FJob = nullptr;
    void* FContext = nullptr;
    int FCount = 0;
    int FChunk = 1;
    std::atomic<int> FNext{0};
    // Incremented for each job (and to stop): the workers wait on it.
    std::atomic<std::uint32_t> FGeneration{0};
    // Workers that have not yet finished the current job.
    std::atomic<int> FBusy{0};
    std::atomic<bool> FStopping{false};
};
