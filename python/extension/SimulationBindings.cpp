/*
 * Gives Python the Simulation and Batch classes over the C++ simulation. An advance checks and
 * converts its arguments under the GIL, runs the ticks, then builds a State, RobotsState or
 * BatchState from the outcome. A shared pointer lets the arrays and memoryviews of one simulation
 * outlive its Python object, whereas a Batch copies its readings into new arrays. A run that gives
 * up the GIL sets the object's Busy flag first, and calls that go through Idle() throw while it is
 * set.
 */
#include "python/extension/SimulationBindings.h"

#include "python/extension/Arguments.h"
#include "python/extension/StateObjects.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <memory>

using namespace pybind11::literals;

namespace {

using pranvik::Simulation;

// Advances of at least this many ticks release the GIL; below, giving it up
// would cost more than another thread could gain.
constexpr long long ReleaseFrom = 16;
// Long advances run in slices of this many ticks, with Ctrl-C looked for
// between them.
constexpr long long SliceTicks = 4096;

// Marks an object as advancing without the GIL: every other call on it from
// another thread meanwhile is refused.
class TBusy {
public:
    // Both ends run with the GIL held, which lets a plain bool serve as the flag:
    // AdvanceReleased() makes the mark before it gives the GIL up, and has it back before the mark
    // goes.
    explicit TBusy(bool& busy) : FBusy(busy) { FBusy = true; }
    ~TBusy() { FBusy = false; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    bool& FBusy;
};

// The refusal is an error and not a wait: a caller waiting here would hold the GIL that the
// advancing thread needs to finish its slice.
void CheckIdle(bool busy)
{
    if (busy) throw Simulation::Error("the simulation is advancing in another thread");
}

// advance(ticks) in slices, each without the GIL, until ticks have run.
template <typename Advance>
void AdvanceReleased(bool& busy, long long ticks, const Advance& advance)
{
    // One mark spans the whole loop, including the signal check between slices, where a Python
    // signal handler may call in. It is cleared as well when advance() or that check throws.
    const TBusy marked(busy);
    while (ticks > 0) {
        // 10000 ticks run as 4096, 4096 and 1808.
        const long long now = std::min(ticks, SliceTicks);
        {
            // This block ends before the signal check because PyErr_CheckSignals() needs the GIL.
            // Inside it advance() must not touch a Python object, so callers convert arguments
            // beforehand and build results afterwards.
            const py::gil_scoped_release released;
            advance(now);
        }
        ticks -= now;
        // Nothing is checked after the last slice, so a finished advance still returns its result.
        // When a signal handler raises, the exception leaves from here and the slices already run
        // stay run.
        if (ticks > 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

// What a Python Simulation holds. Run is shared because TReadings and the capsule in RobotsState()
// keep copies of the pointer, so a view still has memory to read after this object is gone.
struct TPySimulation {
    std::shared_ptr<Simulation> Run;
    bool Busy = false;

    Simulation& Idle()
    {
        CheckIdle(Busy);
        return *Run;
    }
};

// Exports a simulation's readings as a read-only buffer, keeping it alive.
struct TReadings {
    std::shared_ptr<const Simulation> Run;
    bool Bumpers = false;
};

// The memoryview holds the _Readings object made here, which holds the shared pointer. No reading
// is copied, so the view shows what the simulation's array contains at the time it is read.
py::memoryview ReadingsView(const TPySimulation& simulation, bool bumpers)
{
    return py::memoryview(py::buffer(py::cast(TReadings{simulation.Run, bumpers})));
}

// A read-only numpy array over rows x columns values that the simulation
// keeps, keeping it alive through keeper.
template <typename T>
py::array RowsView(const T* data, py::ssize_t rows, py::ssize_t columns, const py::object& keeper)
{
    // Strides are in bytes: a row of three 8-byte doubles has 24 from row to row and 8 from value
    // to value. Passing keeper as the base makes pybind11 wrap data; without a base it would copy
    // it.
    py::array_t<T> view({rows, columns}, {columns * py::ssize_t{sizeof(T)}, py::ssize_t{sizeof(T)}}, data, keeper);
    // pybind11 marks an array over such a base writable, and a write from Python would change the
    // simulation's own values.
    view.attr("setflags")("write"_a = false);
    return view;
}

// The RobotsState now: its arrays are views of the simulation's own.
py::object RobotsState(TPySimulation& self)
{
    // Each call makes new arrays over the same memory, so a RobotsState returned earlier shows
    // later ticks in its arrays while its tick number stays as it was.
    const Simulation& simulation = self.Idle();
    const py::ssize_t n = simulation.robotCount();
    // The capsule owns a heap copy of the shared pointer and is the base of all three arrays, so
    // the simulation lives at least until the last of them is gone.
    const py::capsule keeper(new std::shared_ptr<const Simulation>(self.Run),
                             [](void* kept) { delete static_cast<std::shared_ptr<const Simulation>*>(kept); });
    return RobotsStateType()(simulation.state().tick, RowsView(simulation.robotPoses(), n, 3, keeper),
                             RowsView(simulation.robotSonars(), n, Simulation::SonarCount, keeper),
                             RowsView(simulation.robotBumpers(), n, Simulation::BumperCount, keeper));
}

// One velocity value per robot, each one the field takes: an array of
// numbers, or of objects each of which is one (as Simulation.advance() takes
// it), in one dimension; or, when rows is not 0, in two: rows x (n / rows).
// who(i) names value i's robot in a message, counted names them all.
template <typename Who>
std::vector<double> Velocities(const char* name, const char* plural, const py::handle& values, std::size_t n,
                               const std::string& counted, const Who& who, std::size_t rows = 0)
{
    // Looked up once and never released: a static py::object would drop its reference at process
    // exit, when the interpreter may already be gone.
    static const py::handle asarray = py::object(py::module_::import("numpy").attr("asarray")).release();
    py::array array = asarray(values);
    // Two simulations of three robots give rows = 2 and n = 6: shape (2, 3) is flattened row by
    // row, simulation 0's three first. Shape (3, 2) has as many values but stays as it is and
    // fails the next check.
    if (rows != 0 && array.ndim() == 2 && static_cast<std::size_t>(array.shape(0)) == rows
        && static_cast<std::size_t>(array.size()) == n)
        array = array.attr("reshape")(-1);
    // A single number ends here too, as its array has no dimension: one value is not spread over
    // the robots.
    if (array.ndim() != 1)
        throw py::value_error(std::string(plural) + ": an array of shape "
                              + py::str(array.attr("shape")).cast<std::string>() + ", not one value for each of "
                              + std::to_string(n) + " " + counted);
    if (static_cast<std::size_t>(array.size()) != n)
        throw py::value_error(std::string(plural) + ": " + std::to_string(array.size()) + " values for "
                              + std::to_string(n) + " " + counted);
    const char kind = array.dtype().kind();
    std::vector<double> result(n);
    // numpy makes an object array of items it has no number type for, such as fractions or very
    // large ints, so each goes through the check for a single Python value, under a name like
    // "robot 3: speed".
    if (kind == 'O') {
        for (std::size_t i = 0; i < n; ++i) result[i] = VelocityArgument((who(i) + name).c_str(), array[py::int_(i)]);
        return result;
    }
    // Bools, signed and unsigned integers and floats pass. Text and complex numbers are refused
    // here, before the forced cast below could turn some of them into doubles.
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(std::string(plural) + " are not numbers: an array of "
                             + py::str(array.dtype()).cast<std::string>());
    // The result is contiguous doubles whatever came in, so a slice with a step or an array of
    // ints can be copied as a plain pointer range.
    const py::array_t<double, py::array::c_style | py::array::forcecast> numbers(array);
    std::copy(numbers.data(), numbers.data() + n, result.begin());
    // The first value that does not fit ends the call. This happens before a tick is run, so a bad
    // value for one robot leaves them all where they are.
    for (std::size_t i = 0; i < n; ++i)
        if (!Simulation::fitsVelocityField(result[i]))
            throw py::value_error(who(i) + name + " " + py::repr(py::float_(result[i])).cast<std::string>()
                                  + " does not fit four characters in tenths (-99.9 to 999.9)");
    return result;
}

const char* const SimulationDoc = R"(A simulation in this process: the run the program gives a lock-step
client (pranvik --lockstep with these worlds and --pose), without the window
or the wire, so the same controller gives the same record and snapshot.

    with pranvik.Simulation("worlds/room.wld", pose=(150, 50, 0)) as sim:
        sim.record("run.csv")
        state = sim.state()
        for _ in range(600):
            state = sim.advance(20.0, 0.0 if state.sonars[0] > 30 else 45.0)
        sim.snapshot("end.png")

worlds: a world file, or several (the first opened, the others merged).
pose: the start pose (x, y, heading in degrees), exactly; (150, 50, 0) if
not given.
poses: instead of pose, many robots in the one world, robot 1 first (a
sequence of poses or an n x 3 array, 1 to 10000): each sees the others'
outlines, and advance_all() drives them all at once.
threads: how many threads share a tick of many robots (at least 1; None for
one per core); the results do not depend on it.
A world that does not load raises SimulationError with the program's message;
a pose that is not finite raises ValueError with the Position dialog's.

    with pranvik.Simulation("worlds/room.wld", poses=[(100, 100, 0), (300, 100, 180)]) as sim:
        robots = sim.robots_state()                # numpy views, one row per robot
        for _ in range(600):
            near = robots.sonars[:, 0] < 30
            robots = sim.advance_all(np.where(near, 5.0, 20.0), np.where(near, 90.0, 0.0)))";

const char* const BatchDoc = R"(Many simulations of the same worlds, one per start pose, advanced together on
the machine's cores (threads: how many, at least 1; None for all), without
the GIL. Each equals a Simulation made and advanced alone; their sensors read
one map of the world's obstacles while what each has drawn covers none. An
item of poses that is itself a list of poses makes a simulation of that many
robots (Simulation's poses=); the speeds, turn rates and the BatchState's
rows then go robot by robot, simulation 0's first.

    with pranvik.Batch("worlds/room.wld", [(150, 50, 0), (320, 240, 90)]) as batch:
        step = batch.state()
        for _ in range(600):
            near = step.sonars[:, 0] < 30             # numpy, one row per simulation
            step = batch.advance(np.where(near, 5.0, 20.0), np.where(near, 90.0, 0.0)))";

// What a Python Batch holds. Run needs no sharing, since State() copies the readings and no view
// into the simulations is handed out.
struct TPyBatch {
    std::unique_ptr<pranvik::Batch> Run;
    bool Busy = false;

    pranvik::Batch& Idle()
    {
        CheckIdle(Busy);
        return *Run;
    }

    // Walks the simulations in order and their robots from 1, one row each: simulations of 2 and 3
    // robots fill rows 0 to 1 and 2 to 4. The arrays are new each time, so an earlier BatchState
    // keeps its values. Called at the end of advance(), it passes Idle() because the mark went
    // when AdvanceReleased() returned.
    py::object State()
    {
        pranvik::Batch& batch = Idle();
        const auto n = static_cast<py::ssize_t>(batch.robotCount());
        py::tuple states(n);
        py::array_t<std::int32_t> sonars({n, py::ssize_t{Simulation::SonarCount}});
        py::array_t<bool> bumpers({n, py::ssize_t{Simulation::BumperCount}});
        py::array_t<double> poses({n, py::ssize_t{3}});
        // Unchecked access leaves out the bounds tests, so n must equal the sum of the
        // simulations' robot counts, which is the number of rows the loops fill.
        auto s = sonars.mutable_unchecked<2>();
        auto b = bumpers.mutable_unchecked<2>();
        auto p = poses.mutable_unchecked<2>();
        py::ssize_t row = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Simulation& simulation = batch[i];
            for (int k = 1; k <= simulation.robotCount(); ++k, ++row) {
                const Simulation::State state = simulation.state(k);
                states[static_cast<std::size_t>(row)] = MakeState(state);
                for (int j = 0; j < Simulation::SonarCount; ++j) s(row, j) = state.sonars[j];
                for (int j = 0; j < Simulation::BumperCount; ++j) b(row, j) = state.bumpers[j];
                const Simulation::Pose pose = simulation.exactPose(k);
                p(row, 0) = pose.x;
                p(row, 1) = pose.y;
                p(row, 2) = pose.heading;
            }
        }
        return BatchStateType()(states, sonars, bumpers, poses);
    }

    // The Batch's speeds or turn rates: one per robot, or, when every
    // simulation has k robots, a row of k per simulation.
    std::vector<double> Velocities(const char* name, const char* plural, const py::handle& values)
    {
        const pranvik::Batch& batch = *Run;
        std::size_t rows = batch.size();
        bool single = true;
        // Rows are possible when each simulation's k times the number of simulations is the total.
        // With 3 and 3 robots, 3 * 2 is 6 and rows stays 2; with 2 and 4, 2 * 2 is not 6, so rows
        // becomes 0 and only a flat array is taken.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto k = static_cast<std::size_t>(batch[i].robotCount());
            single = single && k == 1;
            if (k * batch.size() != batch.robotCount()) rows = 0;
        }
        // Robot r of the flat order: its simulation and its number there.
        const auto who = [&batch, single](std::size_t r) {
            // With simulations of 2 and 3 robots, r = 4 passes simulation 0, becomes 2 and gives
            // "simulation 1, robot 3: ". The loop relies on r being below the batch's robot count.
            std::size_t i = 0;
            while (r >= static_cast<std::size_t>(batch[i].robotCount()))
                r -= static_cast<std::size_t>(batch[i++].robotCount());
            return "simulation " + std::to_string(i) + (single ? "" : ", robot " + std::to_string(r + 1)) + ": ";
        };
        // The leading :: reaches the free function, which this member's name hides. With one robot
        // per simulation rows goes in as 0, so an n x 1 column is refused rather than flattened.
        return ::Velocities(name, plural, values, batch.robotCount(), single ? "simulations" : "robots", who,
                            single ? 0 : rows);
    }
};

}  // namespace

// The methods take their arguments as plain Python objects and convert them in their bodies, so a
// bad value gets the message of the functions in Arguments.h and not pybind11's own for a
// mismatched signature.
void DefineSimulation(py::module_& module)
{
    // The py::cast in ReadingsView() needs this class registered. It has no constructor for
    // Python, so its objects come from there alone.
    py::class_<TReadings>(module, "_Readings", py::buffer_protocol()).def_buffer([](TReadings& readings) {
        // buffer_info takes a pointer that is not const, hence the cast; the final true marks the
        // buffer read-only.
        if (readings.Bumpers)
            return py::buffer_info(const_cast<bool*>(readings.Run->bumperReadings()), sizeof(bool),
                                   py::format_descriptor<bool>::format(), 1, {Simulation::BumperCount}, {sizeof(bool)},
                                   true);
        return py::buffer_info(const_cast<int*>(readings.Run->sonarReadings()), sizeof(int),
                               py::format_descriptor<int>::format(), 1, {Simulation::SonarCount}, {sizeof(int)}, true);
    });

    py::class_<TPySimulation>(module, "Simulation", SimulationDoc)
        .def(py::init([](const py::object& worlds, const py::object& pose, const py::object& poses,
                         const py::object& threads) {
                 const std::vector<std::string> paths = WorldPaths(worlds);
                 // The default of pose is None and not (150, 50, 0), so that a pose given together
                 // with poses can be told from none at all and refused below.
                 if (poses.is_none())
                     return TPySimulation{std::make_shared<Simulation>(
                         paths, PoseValues(pose.is_none() ? py::make_tuple(150, 50, 0) : pose))};
                 if (!pose.is_none()) throw py::type_error("give pose or poses, not both");
                 const std::vector<Simulation::Pose> robots = RobotPoses(poses);
                 const int count = ThreadsArgument(threads);
                 // From here on only C++ values are used, as paths, robots and count were
                 // converted above. The GIL is taken back when the lambda is left, by return or by
                 // exception, before pybind11 goes on.
                 const py::gil_scoped_release released;  // the worlds are read and the robots drawn
                 return TPySimulation{std::make_shared<Simulation>(paths, robots, count)};
             }),
             "worlds"_a = py::tuple(), "pose"_a = py::none(), py::kw_only(), "poses"_a = py::none(),
             "threads"_a = py::none())
        .def(
            "advance",
            [](TPySimulation& self, const py::object& speed, const py::object& turnRate, const py::object& ticks) {
                Simulation& simulation = self.Idle();
                const double v = VelocityArgument("speed", speed);
                const double w = VelocityArgument("turn rate", turnRate);
                const long long n = TicksArgument(ticks);
                // Up to 15 ticks run in one go without the Busy mark, since the GIL held here
                // keeps other Python threads out.
                if (n < ReleaseFrom) return MakeState(simulation.advance(v, w, n));
                Simulation::State state;
                // Each slice sets the same speed and turn rate again and overwrites state, so the
                // one returned is the last slice's.
                AdvanceReleased(self.Busy, n, [&](long long now) { state = simulation.advance(v, w, now); });
                return MakeState(state);
            },
            "speed"_a, "turn_rate"_a, "ticks"_a = 1,
            "Sets the speed (inches per second) and turn rate (degrees per second), each to a tenth as the "
            "clients send them (-99.9 to 999.9), runs ticks ticks (0.1 s each) and returns the State after "
            "them: what the clients' advance() does in lock-step. With many robots, robot 1's; the others "
            "keep theirs.")
        .def(
            "advance_all",
            [](TPySimulation& self, const py::object& speeds, const py::object& turnRates, const py::object& ticks) {
                Simulation& simulation = self.Idle();
                const auto n = static_cast<std::size_t>(simulation.robotCount());
                const auto who = [](std::size_t i) { return "robot " + std::to_string(i + 1) + ": "; };
                const std::string counted = n == 1 ? "robot" : "robots";
                const std::vector<double> v = Velocities("speed", "speeds", speeds, n, counted, who);
                const std::vector<double> w = Velocities("turn rate", "turn_rates", turnRates, n, counted, who);
                const long long count = TicksArgument(ticks);
                // Unlike advance(), this gives up the GIL even for a single tick.
                AdvanceReleased(self.Busy, count, [&](long long now) { simulation.advance(v, w, now); });
                return RobotsState(self);
            },
            "speeds"_a, "turn_rates"_a, "ticks"_a = 1,
            "Every robot at once: robot k with speeds[k - 1] and turn_rates[k - 1] (sequences or numpy arrays, "
            "one value per robot, each checked before any robot moves), ticks ticks of the world; returns the "
            "RobotsState after them.")
        .def("robots_state", &RobotsState,
             "The RobotsState now: the tick and the robots' poses, sonars and bumpers as numpy views without a "
             "copy, updated in place by every advance and placing.")
        .def(
            "place",
            [](TPySimulation& self, const py::object& x, const py::object& y, const py::object& heading,
               const py::object& robot) {
                Simulation& simulation = self.Idle();
                const int k = RobotArgument(robot, simulation.robotCount());
                simulation.place(k, NumberArgument("x", x), NumberArgument("y", y), NumberArgument("heading", heading));
            },
            "x"_a, "y"_a, "heading"_a, "robot"_a = 1,
            "Puts the robot (robot 1, or robot number robot) at x, y facing heading (degrees), each to a tenth "
            "as the clients send them, stopped, and reads the sensors, as the place request does.")
        .def(
            "state",
            [](TPySimulation& self, const py::object& robot) {
                const Simulation& simulation = self.Idle();
                return MakeState(simulation.state(RobotArgument(robot, simulation.robotCount())));
            },
            "robot"_a = 1, "The State now of robot 1 (or robot number robot), as the state request answers it.")
        .def(
            "record",
            [](TPySimulation& self, const py::object& path) { self.Idle().record(FilePath("record path", path)); },
            "path"_a,
            "Starts a record of the ticks that follow, a CSV file as --record writes it ('-': standard "
            "output), ending any record before. Many robots write one file with the robot's number first, "
            "or with {robot} in path one file each. A record that fails later ends, and the advance in which "
            "it failed raises SimulationError.")
        .def(
            "snapshot",
            [](TPySimulation& self, const py::object& path) { self.Idle().snapshot(FilePath("snapshot path", path)); },
            "path"_a, "Writes the drawing area now (world, traces, robot) as a PNG file, as --snapshot does.")
        .def(
            "exact_pose",
            [](TPySimulation& self, const py::object& robot) {
                const Simulation& simulation = self.Idle();
                const Simulation::Pose pose = simulation.exactPose(RobotArgument(robot, simulation.robotCount()));
                return py::make_tuple(pose.x, pose.y, pose.heading);
            },
            "robot"_a = 1, "(x, y, heading) of robot 1 (or robot number robot) exactly; the State has them to a tenth.")
        .def_property_readonly(
            "robot_count", [](const TPySimulation& self) { return self.Run->robotCount(); },
            "The robots in the world, numbered from 1.")
        .def_property_readonly(
            "threads", [](const TPySimulation& self) { return self.Run->threads(); },
            "The threads that share a tick of many robots.")
        .def_property_readonly(
            "speed", [](TPySimulation& self) { return self.Idle().speed(); }, "Inches per second.")
        .def_property_readonly(
            "turn_rate", [](TPySimulation& self) { return self.Idle().turnRate(); }, "Degrees per second.")
        .def_property_readonly(
            "sonars", [](const TPySimulation& self) { return ReadingsView(self, false); },
            "Robot 1's 16 sonar readings where the simulation keeps them: a read-only memoryview of C ints that "
            "numpy.asarray() views without a copy, and that every tick and placing updates.")
        .def_property_readonly(
            "bumpers", [](const TPySimulation& self) { return ReadingsView(self, true); },
            "Robot 1's 20 bumpers where the simulation keeps them: a read-only memoryview of bools, as sonars.")
        .def(
            "close", [](TPySimulation& self) { self.Idle().close(); },
            "Ends the run as the client's leaving does (the robots stopped) and ends the record. Later calls "
            "raise SimulationError; a second close() does nothing.")
        .def_property_readonly("closed", [](const TPySimulation& self) { return self.Run->closed(); })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](TPySimulation& self, const py::args&) {
            // This goes through Idle(), so leaving the with block while another thread advances
            // throws. Returning false lets an exception from the block go on.
            self.Idle().close();
            return false;
        });
}

void DefineBatch(py::module_& module)
{
    py::class_<TPyBatch>(module, "Batch", BatchDoc)
        .def(py::init([](const py::object& worlds, const py::object& poses, const py::object& threads) {
                 const std::vector<std::string> paths = WorldPaths(worlds);
                 std::vector<std::vector<Simulation::Pose>> robots;
                 // An iterable will do, and the kinds may be mixed: [(150, 50, 0), [(100, 100, 0),
                 // (300, 100, 180)]] makes a simulation of one robot and one of two. An n x 3
                 // array gives n simulations of one robot, since each row is a single pose.
                 for (const py::handle pose : py::iter(poses)) {
                     if (IsPoseList(pose))
                         robots.push_back(RobotPoses(pose));
                     else
                         robots.push_back({PoseValues(pose)});
                 }
                 const int count = ThreadsArgument(threads);
                 const py::gil_scoped_release released;  // worlds are read for each simulation
                 return TPyBatch{std::make_unique<pranvik::Batch>(paths, robots, count)};
             }),
             "worlds"_a, "poses"_a, "threads"_a = py::none())
        .def(
            "advance",
            [](TPyBatch& self, const py::object& speeds, const py::object& turnRates, const py::object& ticks) {
                pranvik::Batch& batch = self.Idle();
                const std::vector<double> v = self.Velocities("speed", "speeds", speeds);
                const std::vector<double> w = self.Velocities("turn rate", "turn_rates", turnRates);
                const long long n = TicksArgument(ticks);
                // batch.advance() gets bare pointers without a length, so it depends on
                // Velocities() having made sure of one value per robot, in the order of the
                // simulations.
                AdvanceReleased(self.Busy, n, [&](long long now) { batch.advance(v.data(), w.data(), now); });
                return self.State();
            },
            "speeds"_a, "turn_rates"_a, "ticks"_a = 1,
            "Advances every simulation as Simulation.advance() does, simulation i with speeds[i] and "
            "turn_rates[i] (sequences or numpy arrays), and returns the BatchState after them. Simulations of "
            "many robots take a value per robot: simulation 0's robots first, then 1's, and so on (or, when "
            "each has k robots, an array of a row of k per simulation), as Simulation.advance_all() takes them.")
        .def("state", &TPyBatch::State, "The BatchState now: a State per simulation and the readings as arrays.")
        .def(
            "place",
            [](TPyBatch& self, const py::object& index, const py::object& x, const py::object& y,
               const py::object& heading, const py::object& robot) {
                pranvik::Batch& batch = self.Idle();
                Simulation& simulation = batch[IndexArgument(index, batch.size())];
                const int k = RobotArgument(robot, simulation.robotCount());
                simulation.place(k, NumberArgument("x", x), NumberArgument("y", y), NumberArgument("heading", heading));
            },
            "index"_a, "x"_a, "y"_a, "heading"_a, "robot"_a = 1, "Simulation.place() for simulation index.")
        .def_property_readonly(
            "robot_count", [](const TPyBatch& self) { return self.Run->robotCount(); },
            "The robots of all the simulations (len() when each has one).")
        .def("__len__", [](const TPyBatch& self) { return self.Run->size(); })
        .def_property_readonly(
            "threads", [](const TPyBatch& self) { return self.Run->threads(); },
            "The threads that advance the simulations.")
        .def(
            "close", [](TPyBatch& self) { self.Idle().close(); }, "Closes every simulation.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](TPyBatch& self, const py::args&) {
            // An advance still running in another thread makes this throw before anything is
            // closed.
            self.Idle().close();
            return false;
        });
}
