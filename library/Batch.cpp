// pranvik::Batch: the simulations and a pool of threads that advance them in
// contiguous blocks, the calling thread taking the first block.

#include "pranvik/Simulation.h"

#include "library/RequestValues.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace pranvik {

// Workers wait for a new generation of work, run their block and count down;
// the caller runs block 0 and waits for the count to reach zero.
struct Batch::Pool {
    // The thread that calls Run takes block 0, so one thread fewer is started than asked for; with
    // threads at 1 none is.
    explicit Pool(int threads)
    {
        // Started in the body, not in the initializer list: Work uses the mutex and the counters,
        // which are declared after Workers and must exist before a thread runs.
        for (int i = 1; i < threads; ++i) Workers.emplace_back([this, i] { Work(i); });
    }

    ~Pool()
    {
        {
            // Set under the lock, so that a worker between testing its wait condition and falling
            // asleep cannot miss the wake-up and leave join() waiting for good.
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
            // Job, Pending and Generation change under one lock, so a worker that sees the new
            // generation also sees its job and is already counted. Only the address of job is
            // kept, which holds because Run returns after the last worker is done with it.
            const std::lock_guard<std::mutex> lock(Mutex);
            Job = &job;
            Pending = static_cast<int>(Workers.size());
            ++Generation;
        }
        Wake.notify_all();
        // The job must not let an exception out: here it would leave Run while workers still use
        // the job, and on a worker it would end the process.
        job(0);
        std::unique_lock<std::mutex> lock(Mutex);
        Done.wait(lock, [this] { return Pending == 0; });
        Job = nullptr;
    }

private:
    void Work(int block)
    {
        // Equal to the initial Generation, so a new worker sleeps until the first Run. One that
        // starts late, with Generation already 1, finds the difference and still runs its block.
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
    std::vector<std::vector<Simulation::Pose>> robots;
    robots.reserve(starts.size());
    for (const Simulation::Pose& start : starts) robots.push_back({start});
    Start(worlds, robots, threads);
}

Batch::Batch(const std::vector<std::string>& worlds, const std::vector<std::vector<Simulation::Pose>>& robots,
             int threads)
{
    Start(worlds, robots, threads);
}

void Batch::Start(const std::vector<std::string>& worlds, const std::vector<std::vector<Simulation::Pose>>& robots,
                  int threads)
{
    // hardware_concurrency() may return 0 when the number is unknown; one thread is used then.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Threads beyond one per simulation share the ticks of each.
    const int each = std::max<int>(1, threads / static_cast<int>(std::max<std::size_t>(robots.size(), 1)));
    simulations_.reserve(robots.size());
    firstRobot_.reserve(robots.size());
    for (const std::vector<Simulation::Pose>& poses : robots) {
        if (poses.size() == 1)
            simulations_.emplace_back(worlds, poses.front());
        else
            simulations_.emplace_back(worlds, poses, each);
        // Simulations of 1, 3 and 2 robots get the offsets 0, 1 and 4, and robotCount_ ends at 6.
        firstRobot_.push_back(robotCount_);
        robotCount_ += poses.size();
    }
    Simulation::ShareWorldObstacles(simulations_);
    // No more threads than simulations: each block has one at least.
    threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<std::size_t>(robots.size(), 1))));
    // With 8 threads and 2 simulations, the pool gets 2 threads and each simulation of several
    // robots is given 4.
    pool_ = std::make_unique<Pool>(threads);
}

// Defined here, where Pool is a complete type, as the unique_ptr needs to delete it.
Batch::~Batch() = default;

std::size_t Batch::size() const
{
    return simulations_.size();
}

int Batch::threads() const
{
    return pool_->Threads();
}

std::size_t Batch::robotCount() const
{
    return robotCount_;
}

// Both arrays hold robotCount() values, the robots of simulation 0 first, then those of simulation
// 1 and so on.
void Batch::advance(const double* speeds, const double* turnRates, long long ticks)
{
    if (ticks < 1)
        throw std::invalid_argument("ticks " + std::to_string(ticks) + " is not a whole number of at least 1");
    // The whole batch is checked before the pool starts, so one closed simulation means that none
    // has moved.
    for (std::size_t i = 0; i < simulations_.size(); ++i) {
        if (simulations_[i].closed()) throw Simulation::Error("the simulation has been closed");
        const std::size_t robots = static_cast<std::size_t>(simulations_[i].robotCount());
        for (std::size_t k = firstRobot_[i]; k < firstRobot_[i] + robots; ++k) {
            VelocityValue("speed", speeds[k]);
            VelocityValue("turn rate", turnRates[k]);
        }
    }
    const std::size_t count = simulations_.size();
    const int blocks = pool_->Threads();
    // A record that fails ends in its own simulation: the others go on, and
    // the first such error is thrown once all are done.
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(blocks));
    pool_->Run([&](int block) {
        // 10 simulations in 4 blocks give 0-1, 2-4, 5-6 and 7-9: no gaps, no overlaps, sizes
        // differing by one at most.
        const std::size_t first = count * block / blocks;
        const std::size_t last = count * (block + 1) / blocks;
        for (std::size_t i = first; i < last; ++i) {
            try {
                Simulation& simulation = simulations_[i];
                const std::size_t k = firstRobot_[i];
                const auto robots = static_cast<std::size_t>(simulation.robotCount());
                if (robots == 1)
                    simulation.advance(speeds[k], turnRates[k], ticks);
                else
                    simulation.advance(std::span(speeds + k, robots), std::span(turnRates + k, robots), ticks);
            } catch (...) {
                // Each block writes only its own slot, so no lock is needed.
                if (!errors[block]) errors[block] = std::current_exception();
            }
        }
    });
    // Blocks follow the order of the simulations, so the error thrown is that of the
    // lowest-numbered one that failed, not the earliest in time; the others are dropped.
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

// The index is not checked: i must be below size().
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
    // Closed simulations stay in the batch, so size() and the robot offsets do not change.
    for (Simulation& simulation : simulations_) simulation.close();
}

}  // namespace pranvik
