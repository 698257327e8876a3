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
    explicit TBusy(bool& busy) : FBusy(busy) { FBusy = true; }
    ~TBusy() { FBusy = false; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    bool& FBusy;
};

void CheckIdle(bool busy)
{
    if (busy) throw Simulation::Error("the simulation is advancing in another thread");
}

// advance(ticks) in slices, each without the GIL, until ticks have run.
template <typename Advance>
void AdvanceReleased(bool& busy, long long ticks, const Advance& advance)
{
    const TBusy marked(busy);
    while (ticks > 0) {
        const long long now = std::min(ticks, SliceTicks);
        {
            const py::gil_scoped_release released;
            advance(now);
        }
        ticks -= now;
        if (ticks > 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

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

py::memoryview ReadingsView(const TPySimulation& simulation, bool bumpers)
{
    return py::memoryview(py::buffer(py::cast(TReadings{simulation.Run, bumpers})));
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
pose: the start pose (x, y, heading in degrees), exactly.
A world that does not load raises SimulationError with the program's message;
a pose that is not finite raises ValueError with the Position dialog's.)";

const char* const BatchDoc = R"(Many simulations of the same worlds, one per start pose, advanced together on
the machine's cores (threads: how many, at least 1; None for all), without
the GIL. Each equals a Simulation made and advanced alone; their sensors read
one map of the world's obstacles while what each has drawn covers none.

    with pranvik.Batch("worlds/room.wld", [(150, 50, 0), (320, 240, 90)]) as batch:
        step = batch.state()
        for _ in range(600):
            near = step.sonars[:, 0] < 30             # numpy, one row per simulation
            step = batch.advance(np.where(near, 5.0, 20.0), np.where(near, 90.0, 0.0)))";

void FillBatchRow(const Simulation& simulation, std::size_t row, py::tuple& states,
                  py::detail::unchecked_mutable_reference<std::int32_t, 2>& sonars,
                  py::detail::unchecked_mutable_reference<bool, 2>& bumpers,
                  py::detail::unchecked_mutable_reference<double, 2>& poses)
{
    const Simulation::State state = simulation.state();
    states[row] = MakeState(state);
    const auto r = static_cast<py::ssize_t>(row);
    for (int i = 0; i < Simulation::SonarCount; ++i) sonars(r, i) = state.sonars[i];
    for (int i = 0; i < Simulation::BumperCount; ++i) bumpers(r, i) = state.bumpers[i];
    const Simulation::Pose pose = simulation.exactPose();
    poses(r, 0) = pose.x;
    poses(r, 1) = pose.y;
    poses(r, 2) = pose.heading;
}

struct TPyBatch {
    std::unique_ptr<pranvik::Batch> Run;
    bool Busy = false;

    pranvik::Batch& Idle()
    {
        CheckIdle(Busy);
        return *Run;
    }

    py::object State()
    {
        pranvik::Batch& batch = Idle();
        const auto n = static_cast<py::ssize_t>(batch.size());
        py::tuple states(n);
        py::array_t<std::int32_t> sonars({n, py::ssize_t{Simulation::SonarCount}});
        py::array_t<bool> bumpers({n, py::ssize_t{Simulation::BumperCount}});
        py::array_t<double> poses({n, py::ssize_t{3}});
        auto s = sonars.mutable_unchecked<2>();
        auto b = bumpers.mutable_unchecked<2>();
        auto p = poses.mutable_unchecked<2>();
        for (std::size_t i = 0; i < batch.size(); ++i) FillBatchRow(batch[i], i, states, s, b, p);
        return BatchStateType()(states, sonars, bumpers, poses);
    }
};

// One velocity value per simulation, each one the field takes: an array of
// numbers, or of objects each of which is one (as Simulation.advance() takes it).
std::vector<double> BatchVelocities(const char* name, const char* plural, const py::handle& values, std::size_t n)
{
    static const py::handle asarray = py::object(py::module_::import("numpy").attr("asarray")).release();
    const py::array array = asarray(values);
    if (array.ndim() != 1 || static_cast<std::size_t>(array.size()) != n)
        throw py::value_error(std::string(plural) + ": " + std::to_string(array.size()) + " values for "
                              + std::to_string(n) + " simulations");
    const char kind = array.dtype().kind();
    std::vector<double> result(n);
    const auto in = [](std::size_t i) { return "simulation " + std::to_string(i) + ": "; };
    if (kind == 'O') {
        for (std::size_t i = 0; i < n; ++i) result[i] = VelocityArgument((in(i) + name).c_str(), array[py::int_(i)]);
        return result;
    }
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(std::string(plural) + " are not numbers: an array of "
                             + py::str(array.dtype()).cast<std::string>());
    const py::array_t<double, py::array::c_style | py::array::forcecast> numbers(array);
    std::copy(numbers.data(), numbers.data() + n, result.begin());
    for (std::size_t i = 0; i < n; ++i)
        if (!Simulation::fitsVelocityField(result[i]))
            throw py::value_error(in(i) + name + " " + py::repr(py::float_(result[i])).cast<std::string>()
                                  + " does not fit four characters in tenths (-99.9 to 999.9)");
    return result;
}

}  // namespace

void DefineSimulation(py::module_& module)
{
    py::class_<TReadings>(module, "_Readings", py::buffer_protocol()).def_buffer([](TReadings& readings) {
        if (readings.Bumpers)
            return py::buffer_info(const_cast<bool*>(readings.Run->bumperReadings()), sizeof(bool),
                                   py::format_descriptor<bool>::format(), 1, {Simulation::BumperCount}, {sizeof(bool)},
                                   true);
        return py::buffer_info(const_cast<int*>(readings.Run->sonarReadings()), sizeof(int),
                               py::format_descriptor<int>::format(), 1, {Simulation::SonarCount}, {sizeof(int)}, true);
    });

    py::class_<TPySimulation>(module, "Simulation", SimulationDoc)
        .def(py::init([](const py::object& worlds, const py::object& pose) {
                 return TPySimulation{std::make_shared<Simulation>(WorldPaths(worlds), PoseValues(pose))};
             }),
             "worlds"_a = py::tuple(), "pose"_a = py::make_tuple(150, 50, 0))
        .def(
            "advance",
            [](TPySimulation& self, const py::object& speed, const py::object& turnRate, const py::object& ticks) {
                Simulation& simulation = self.Idle();
                const double v = VelocityArgument("speed", speed);
                const double w = VelocityArgument("turn rate", turnRate);
                const long long n = TicksArgument(ticks);
                if (n < ReleaseFrom) return MakeState(simulation.advance(v, w, n));
                Simulation::State state;
                AdvanceReleased(self.Busy, n, [&](long long now) { state = simulation.advance(v, w, now); });
                return MakeState(state);
            },
            "speed"_a, "turn_rate"_a, "ticks"_a = 1,
            "Sets the speed (inches per second) and turn rate (degrees per second), each to a tenth as the "
            "clients send them (-99.9 to 999.9), runs ticks ticks (0.1 s each) and returns the State after "
            "them: what the clients' advance() does in lock-step.")
        .def(
            "place",
            [](TPySimulation& self, const py::object& x, const py::object& y, const py::object& heading) {
                self.Idle().place(NumberArgument("x", x), NumberArgument("y", y), NumberArgument("heading", heading));
            },
            "x"_a, "y"_a, "heading"_a,
            "Puts the robot at x, y facing heading (degrees), each to a tenth as the clients send them, stopped, "
            "and reads its sensors, as the place request does.")
        .def(
            "state", [](TPySimulation& self) { return MakeState(self.Idle().state()); },
            "The State now, as the state request answers it.")
        .def(
            "record",
            [](TPySimulation& self, const py::object& path) { self.Idle().record(FilePath("record path", path)); },
            "path"_a,
            "Starts a record of the ticks that follow, a CSV file as --record writes it ('-': standard "
            "output), ending any record before. A record that fails later ends, and the advance() in which "
            "it failed raises SimulationError.")
        .def(
            "snapshot",
            [](TPySimulation& self, const py::object& path) { self.Idle().snapshot(FilePath("snapshot path", path)); },
            "path"_a, "Writes the drawing area now (world, traces, robot) as a PNG file, as --snapshot does.")
        .def(
            "exact_pose",
            [](TPySimulation& self) {
                const Simulation::Pose pose = self.Idle().exactPose();
                return py::make_tuple(pose.x, pose.y, pose.heading);
            },
            "(x, y, heading) exactly; the State has them to a tenth.")
        .def_property_readonly(
            "speed", [](TPySimulation& self) { return self.Idle().speed(); }, "Inches per second.")
        .def_property_readonly(
            "turn_rate", [](TPySimulation& self) { return self.Idle().turnRate(); }, "Degrees per second.")
        .def_property_readonly(
            "sonars", [](const TPySimulation& self) { return ReadingsView(self, false); },
            "The 16 sonar readings where the simulation keeps them: a read-only memoryview of C ints that "
            "numpy.asarray() views without a copy, and that every tick and placing updates.")
        .def_property_readonly(
            "bumpers", [](const TPySimulation& self) { return ReadingsView(self, true); },
            "The 20 bumpers where the simulation keeps them: a read-only memoryview of bools, as sonars.")
        .def(
            "close", [](TPySimulation& self) { self.Idle().close(); },
            "Ends the run as the client's leaving does (the robot stopped) and ends the record. Later calls "
            "raise SimulationError; a second close() does nothing.")
        .def_property_readonly("closed", [](const TPySimulation& self) { return self.Run->closed(); })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](TPySimulation& self, const py::args&) {
            self.Idle().close();
            return false;
        });
}

void DefineBatch(py::module_& module)
{
    py::class_<TPyBatch>(module, "Batch", BatchDoc)
        .def(py::init([](const py::object& worlds, const py::object& poses, const py::object& threads) {
                 const std::vector<std::string> paths = WorldPaths(worlds);
                 std::vector<Simulation::Pose> starts;
                 for (const py::handle pose : py::iter(poses)) starts.push_back(PoseValues(pose));
                 const int count = ThreadsArgument(threads);
                 const py::gil_scoped_release released;  // worlds are read for each simulation
                 return TPyBatch{std::make_unique<pranvik::Batch>(paths, starts, count)};
             }),
             "worlds"_a, "poses"_a, "threads"_a = py::none())
        .def(
            "advance",
            [](TPyBatch& self, const py::object& speeds, const py::object& turnRates, const py::object& ticks) {
                pranvik::Batch& batch = self.Idle();
                const std::vector<double> v = BatchVelocities("speed", "speeds", speeds, batch.size());
                const std::vector<double> w = BatchVelocities("turn rate", "turn_rates", turnRates, batch.size());
                const long long n = TicksArgument(ticks);
                AdvanceReleased(self.Busy, n, [&](long long now) { batch.advance(v.data(), w.data(), now); });
                return self.State();
            },
            "speeds"_a, "turn_rates"_a, "ticks"_a = 1,
            "Advances every simulation as Simulation.advance() does, simulation i with speeds[i] and "
            "turn_rates[i] (sequences or numpy arrays), and returns the BatchState after them.")
        .def("state", &TPyBatch::State, "The BatchState now: a State per simulation and the readings as arrays.")
        .def(
            "place",
            [](TPyBatch& self, const py::object& index, const py::object& x, const py::object& y,
               const py::object& heading) {
                pranvik::Batch& batch = self.Idle();
                const std::size_t i = IndexArgument(index, batch.size());
                batch[i].place(NumberArgument("x", x), NumberArgument("y", y), NumberArgument("heading", heading));
            },
            "index"_a, "x"_a, "y"_a, "heading"_a, "Simulation.place() for simulation index.")
        .def("__len__", [](const TPyBatch& self) { return self.Run->size(); })
        .def_property_readonly(
            "threads", [](const TPyBatch& self) { return self.Run->threads(); },
            "The threads that advance the simulations.")
        .def(
            "close", [](TPyBatch& self) { self.Idle().close(); }, "Closes every simulation.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](TPyBatch& self, const py::args&) {
            self.Idle().close();
            return false;
        });
}
