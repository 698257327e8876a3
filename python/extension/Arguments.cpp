#include "python/extension/Arguments.h"

namespace {

// What os offers, kept for the life of the interpreter (never released: the
// interpreter may be gone when static objects are destroyed).
py::handle OsAttribute(const char* name)
{
    return py::object(py::module_::import("os").attr(name)).release();
}

py::object FsPath(const py::handle& path)
{
    static const py::handle fspath = OsAttribute("fspath");
    py::object name = fspath(path);
    if (py::isinstance<py::bytes>(name)) {
        static const py::handle fsdecode = OsAttribute("fsdecode");
        name = fsdecode(name);
    }
    return name;
}

}  // namespace

std::vector<std::string> WorldPaths(const py::handle& worlds)
{
    static const py::handle pathLike = OsAttribute("PathLike");
    std::vector<std::string> paths;
    if (py::isinstance<py::str>(worlds) || py::isinstance<py::bytes>(worlds) || py::isinstance(worlds, pathLike)) {
        paths.push_back(FilePath(worlds));
        return paths;
    }
    for (const py::handle world : py::iter(worlds))
        paths.push_back(FilePath(world));
    return paths;
}

std::string FilePath(const py::handle& path)
{
    return FsPath(path).cast<std::string>();
}

pranvik::Simulation::Pose PoseValues(const py::handle& pose)
{
    const py::sequence values = py::reinterpret_borrow<py::sequence>(pose);
    if (!PySequence_Check(pose.ptr()) || py::len(values) != 3)
        throw py::value_error("pose " + py::repr(pose).cast<std::string>() + " is not (x, y, heading)");
    return {values[0].cast<double>(), values[1].cast<double>(), values[2].cast<double>()};
}

double VelocityArgument(const char* name, const py::handle& value)
{
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))  // an int beyond any float does not fit
            throw py::error_already_set();
        PyErr_Clear();
    } else if (pranvik::Simulation::fitsVelocityField(number)) {
        return number;
    }
    throw py::value_error(std::string(name) + " " + py::str(value).cast<std::string>()
                          + " does not fit four characters in tenths (-99.9 to 999.9)");
}

long long TicksArgument(const py::handle& ticks)
{
    if (PyLong_Check(ticks.ptr()) && !PyBool_Check(ticks.ptr())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(ticks.ptr(), &overflow);
        if (overflow == 0 && n >= 1) return n;
    }
    throw py::value_error("ticks " + py::repr(ticks).cast<std::string>() + " is not a whole number of at least 1");
}

void DefineErrors(py::module_& module)
{
    py::register_exception<pranvik::Simulation::Error>(module, "SimulationError");
    module.attr("SimulationError").attr("__doc__") =
        "What the program reports: a world that does not load, a record or picture that cannot be written, "
        "a simulation used after close(). The message is the program's.";
}
