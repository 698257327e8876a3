// pranvik::Batch: the simulations and a pool of threads that advance them in
// contiguous blocks, the calling thread taking the first block.

#include "pranvik/Simulation.h"

#include "library/RequestValues.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace pranvik {

// Workers wait for a new generation of work, run their block and count down;
// the caller runs block 0 and waits for the count to reach zero.
struct Batch::Pool {
    explicit Pool(int threads)
    {
        for (int i = 1; i < threads; ++i) Workers.emplace_back([this, i] { Work(i); });
    }

    ~Pool()
    {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Ending = true;
        }
        Wake.notify_all();
        for (std::thread& worker : Workers) worker.join();
    }

    int Threads() const { return static_cast<int>(Workers.size()) + 1; }

    // Runs job(block) for every block 0 .. Threads()-1, and returns once all are done.
    void Run(const std::function<void(int)>& job)
    {
        if (Workers.empty()) {
            job(0);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Job = &job;
            Pending = static_cast<int>(Workers.size());
            ++Generation;
        }
        Wake.notify_all();
        job(0);
        std::unique_lock<std::mutex> lock(Mutex);
        Done.wait(lock, [this] { return Pending == 0; });
        Job = nullptr;
    }

private:
    void Work(int block)
    {
        unsigned long long seen = 0;
        for (;;) {
            const std::function<void(int)>* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(Mutex);
                Wake.wait(lock, [&] { return Ending || Generation != seen; });
                if (Ending) return;
                seen = Generation;
                job = Job;
            }
            (*job)(block);
            {
                const std::lock_guard<std::mutex> lock(Mutex);
                --Pending;
            }
            Done.notify_one();
        }
    }

    std::vector<std::thread> Workers;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::condition_variable Done;
    const std::function<void(int)>* Job = nullptr;
    unsigned long long Generation = 0;
    int Pending = 0;
    bool Ending = false;
};

Batch::Batch(const std::vector<std::string>& worlds, const std::vector<Simulation::Pose>& starts, int threads)
{
    simulations_.reserve(starts.size());
    for (const Simulation::Pose& start : starts) simulations_.emplace_back(worlds, start);
    Simulation::ShareWorldObstacles(simulations_);
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // No more threads than simulations: each block has one at least.
    threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<std::size_t>(starts.size(), 1))));
    pool_ = std::make_unique<Pool>(threads);
}

Batch::~Batch() = default;

std::size_t Batch::size() const
{
    return simulations_.size();
}

int Batch::threads() const
{
    return pool_->Threads();
}

void Batch::advance(const double* speeds, const double* turnRates, long long ticks)
{
    if (ticks < 1)
        throw std::invalid_argument("ticks " + std::to_string(ticks) + " is not a whole number of at least 1");
    for (std::size_t i = 0; i < simulations_.size(); ++i) {
        if (simulations_[i].closed()) throw Simulation::Error("the simulation has been closed");
        VelocityValue("speed", speeds[i]);
        VelocityValue("turn rate", turnRates[i]);
    }
    const std::size_t count = simulations_.size();
    const int blocks = pool_->Threads();
    // A record that fails ends in its own simulation: the others go on, and
    // the first such error is thrown once all are done.
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(blocks));
    pool_->Run([&](int block) {
        const std::size_t first = count * block / blocks;
        const std::size_t last = count * (block + 1) / blocks;
        for (std::size_t i = first; i < last; ++i) {
            try {
                simulations_[i].advance(speeds[i], turnRates[i], ticks);
            } catch (...) {
                if (!errors[block]) errors[block] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

Simulation& Batch::operator[](std::size_t i)
{
    return simulations_[i];
}

const Simulation& Batch::operator[](std::size_t i) const
{
    return simulations_[i];
}

void Batch::close()
{
    for (Simulation& simulation : simulations_) simulation.close();
}

}  // namespace pranvik
