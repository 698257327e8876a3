/*
 * Turns the Python arguments of the extension into the paths, poses, numbers and counts that
 * pranvik::Simulation takes, or throws an exception that reaches Python as a TypeError, ValueError
 * or IndexError quoting the value. The work is layered: NumberArgument serves speeds and the three
 * parts of a pose, PoseValues serves RobotPoses, and WholeNumber serves ticks, threads, robot
 * numbers and batch indices. These functions call into the interpreter, so the caller must hold
 * the GIL. Where a pending Python error is replaced by an own message or a plain false, it is
 * cleared first, or it would surface at some later, unrelated call.
 */
#include "python/extension/Arguments.h"

#include <climits>
#include <cmath>

namespace {

// What os offers, kept for the life of the interpreter (never released: the
// interpreter may be gone when static objects are destroyed).
py::handle OsAttribute(const char* name)
{
    // release() gives up ownership without dropping the reference, so the handle outlives the
    // temporary object.
    return py::object(py::module_::import("os").attr(name)).release();
}

std::string Repr(const py::handle& value)
{
    return py::repr(value).cast<std::string>();
}

// A whole number (int or anything with __index__, not a bool) as a long long,
// saturated; false for anything else.
bool WholeNumber(const py::handle& value, long long& number)
{
    // bool is a subclass of int, so PyNumber_Index would take True as 1.
    if (PyBool_Check(value.ptr())) return false;
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        // A TypeError only means that the value is no integer; anything else, raised inside an
        // __index__ for example, goes on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // Saturating leaves the decision to the callers' range checks: 2**70 becomes LLONG_MAX, which
    // is refused as ticks but cut to INT_MAX as threads.
    if (overflow != 0) number = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return true;
}

}  // namespace

std::vector<std::string> WorldPaths(const py::handle& worlds)
{
    static const py::handle pathLike = OsAttribute("PathLike");
    std::vector<std::string> paths;
    // A single path must be recognised before iterating: a str is itself iterable, and "a.wld"
    // would become five paths of one character.
    if (py::isinstance<py::str>(worlds) || py::isinstance<py::bytes>(worlds) || py::isinstance(worlds, pathLike)) {
        paths.push_back(FilePath("world", worlds));
        return paths;
    }
    for (const py::handle world : py::iter(worlds)) paths.push_back(FilePath("world", world));
    return paths;
}

// os.fspath reduces the argument to str or bytes and raises TypeError for other types. The result
// is UTF-8 in either case.
std::string FilePath(const char* what, const py::handle& path)
{
    static const py::handle fspath = OsAttribute("fspath");
    const py::object name = fspath(path);
    std::string text;
    if (py::isinstance<py::bytes>(name)) {
        text = name.cast<std::string>();
        // Decoded only as a check; the bytes go on as they were given.
        const py::object decoded = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
        if (!decoded) {
            PyErr_Clear();
            throw py::value_error(std::string(what) + " " + Repr(path)
                                  + " is not UTF-8: the program names its files in UTF-8");
        }
    } else {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
        if (!utf8) {
            PyErr_Clear();  // a lone surrogate, as os.fsdecode() makes of bytes that are not UTF-8
            throw py::value_error(std::string(what) + " " + Repr(path)
                                  + " is not UTF-8: the program names its files in UTF-8");
        }
        // The buffer belongs to the str object, hence the copy. Passing the size keeps a NUL
        // inside the name, so that the test below can find it.
        text.assign(utf8, static_cast<std::size_t>(size));
    }
    if (text.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + " " + Repr(path)
                              + " has a NUL byte: no file can be named so (the name would end there)");
    return text;
}

double NumberArgument(const std::string& what, const py::handle& value)
{
    // Text is refused, though float() would read it: no value is taken from a string.
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr())) {
        const double number = PyFloat_AsDouble(value.ptr());
        // -1.0 is both the error mark and an ordinary value, so only a pending error tells them
        // apart.
        if (number != -1.0 || !PyErr_Occurred()) return number;
        if (PyErr_ExceptionMatches(PyExc_OverflowError) && PyLong_Check(value.ptr())) {
            PyErr_Clear();  // an int beyond any float
            // 10**400 becomes plus infinity and -10**400 minus infinity, so a number too large
            // meets the caller's range check instead of an OverflowError.
            return std::copysign(HUGE_VAL, py::reinterpret_borrow<py::int_>(value) < py::int_(0) ? -1.0 : 1.0);
        }
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    throw py::type_error(what + " " + Repr(value) + " is not a number");
}

pranvik::Simulation::Pose PoseValues(const py::handle& pose)
{
    // The order matters: the length is asked only of a sequence, and text is excluded first, since
    // "abc" has length 3 too.
    if (!PySequence_Check(pose.ptr()) || PyUnicode_Check(pose.ptr()) || PyBytes_Check(pose.ptr())
        || PyByteArray_Check(pose.ptr()) || py::len(pose) != 3)
        throw py::value_error("pose " + Repr(pose) + " is not (x, y, heading)");
    const py::sequence values = py::reinterpret_borrow<py::sequence>(pose);
    // Used as a prefix, so that (1, 'a', 0) gives "pose (1, 'a', 0): y 'a' is not a number".
    const std::string in = "pose " + Repr(pose) + ": ";
    return {NumberArgument(in + "x", values[0]), NumberArgument(in + "y", values[1]),
            NumberArgument(in + "heading", values[2])};
}

// Tells a list of poses from a single pose by the first item alone: [(150, 50, 0)] is a list,
// (150, 50, 0) is not, nor is an empty sequence. Later items are not looked at here.
bool IsPoseList(const py::handle& item)
{
    const auto text = [](const py::handle& value) {
        return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr());
    };
    if (!PySequence_Check(item.ptr()) || text(item) || PySequence_Size(item.ptr()) < 1) {
        // PySequence_Size returns -1 with an error pending when it fails, which also lands here.
        PyErr_Clear();
        return false;
    }
    const py::object first = py::reinterpret_steal<py::object>(PySequence_GetItem(item.ptr(), 0));
    if (!first) throw py::error_already_set();
    return PySequence_Check(first.ptr()) && !text(first);
}

std::vector<pranvik::Simulation::Pose> RobotPoses(const py::handle& poses)
{
    using pranvik::Simulation;
    if (PyUnicode_Check(poses.ptr()) || PyBytes_Check(poses.ptr()) || !py::isinstance<py::iterable>(poses))
        throw py::type_error("poses " + Repr(poses) + " is not a sequence of poses (x, y, heading)");
    std::vector<Simulation::Pose> robots;
    for (const py::handle pose : py::iter(poses)) {
        // Tested before the next pose is converted, so even an endless generator stops at item
        // 10001.
        if (robots.size() == static_cast<std::size_t>(Simulation::MaxRobots))
            throw py::value_error("more than " + std::to_string(Simulation::MaxRobots)
                                  + " robots: a simulation has at most " + std::to_string(Simulation::MaxRobots));
        try {
            robots.push_back(PoseValues(pose));
        } catch (py::error_already_set& error) {
            // As the other errors, with the robot's number in front.
            if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
            // The failed pose was not appended, so with two robots stored the message names robot
            // 3.
            const std::string message =
                "robot " + std::to_string(robots.size() + 1) + ": " + py::str(error.value()).cast<std::string>();
            if (error.matches(PyExc_TypeError)) throw py::type_error(message);
            throw py::value_error(message);
        } catch (const py::builtin_exception& error) {
            // PoseValues' own refusals are C++ exceptions, not yet Python ones, so they need this
            // second handler; the type is kept as above.
            const std::string message = "robot " + std::to_string(robots.size() + 1) + ": " + error.what();
            if (dynamic_cast<const py::type_error*>(&error)) throw py::type_error(message);
            throw py::value_error(message);
        }
    }
    if (robots.empty())
        throw py::value_error("no robots: a simulation has 1 to " + std::to_string(Simulation::MaxRobots));
    return robots;
}

double VelocityArgument(const char* name, const py::handle& value)
{
    const double number = NumberArgument(name, value);
    if (pranvik::Simulation::fitsVelocityField(number)) return number;
    throw py::value_error(std::string(name) + " " + py::str(value).cast<std::string>()
                          + " does not fit four characters in tenths (-99.9 to 999.9)");
}

long long TicksArgument(const py::handle& ticks)
{
    long long n = 0;
    // LLONG_MAX itself is excluded because it may stand for a saturated larger number.
    if (WholeNumber(ticks, n) && n >= 1 && n < LLONG_MAX) return n;
    throw py::value_error("ticks " + Repr(ticks) + " is not a whole number of at least 1");
}

int ThreadsArgument(const py::handle& threads)
{
    // None becomes 0, which Simulation and Batch read as the machine's cores; an explicit 0 is
    // refused below.
    if (threads.is_none()) return 0;
    long long n = 0;
    if (WholeNumber(threads, n) && n >= 1) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
    throw py::value_error("threads " + Repr(threads) + " is not a whole number of at least 1 (None: one per core)");
}

int RobotArgument(const py::handle& robot, int count)
{
    long long k = 0;
    if (!WholeNumber(robot, k)) throw py::type_error("robot " + Repr(robot) + " is not a whole number");
    // A saturated number lies outside 1 to count as well, so the cast below loses nothing.
    if (k < 1 || k > count)
        throw py::index_error("robot " + py::str(robot).cast<std::string>() + " is not in the simulation (robots 1 to "
                              + std::to_string(count) + ")");
    return static_cast<int>(k);
}

std::size_t IndexArgument(const py::handle& index, std::size_t n)
{
    long long i = 0;
    if (!WholeNumber(index, i)) throw py::type_error("index " + Repr(index) + " is not a whole number");
    // Indices start at 0, unlike robot numbers, and -1 does not mean the last simulation as it
    // would in a Python list.
    if (i < 0 || static_cast<unsigned long long>(i) >= n)
        throw py::index_error("simulation " + py::str(index).cast<std::string>() + " is not in the batch of "
                              + std::to_string(n));
    return static_cast<std::size_t>(i);
}

void DefineErrors(py::module_& module)
{
    // From here on a Simulation::Error leaving a bound function is raised in Python as
    // SimulationError, with what() as its message.
    py::register_exception<pranvik::Simulation::Error>(module, "SimulationError");
    module.attr("SimulationError").attr("__doc__") =
        "What the program reports: a world that does not load, a record or picture that cannot be written, "
        "a simulation used after close(). The message is the program's.";
}
