/*
 * Makes the named tuple classes that carry results to Python, and builds State objects from C++
 * states. DefineStateTypes() has to run first, as the module loads: it sets the three type
 * pointers that the functions after it use without a test. MakeState() fills its tuples through
 * the C API, so it needs the GIL and counts references by hand.
 */
#include "python/extension/StateObjects.h"

namespace {

// Kept for the life of the interpreter.
PyTypeObject* StateType = nullptr;
PyObject* BatchStateTypeObject = nullptr;
PyObject* RobotsStateTypeObject = nullptr;

py::object NamedTuple(const char* name, const char* fields, const char* doc)
{
    py::object made = py::module_::import("collections").attr("namedtuple")(name, fields);
    // pickle finds a class by its module and name, so this decides where it looks.
    made.attr("__module__") = "pranvik";
    made.attr("__doc__") = doc;
    return made;
}

// The client's State when the package's client is there, so that one type
// serves both; otherwise one of the same fields.
py::object StateClass()
{
    try {
        return py::module_::import("pranvik.client").attr("State");
    } catch (py::error_already_set& error) {
        // A missing client module, or one without State, leads to the class made below; other
        // errors from the import go on to the caller.
        if (!error.matches(PyExc_ImportError) && !error.matches(PyExc_AttributeError)) throw;
    }
    return NamedTuple("State", "tick x y heading sonars bumpers",
                      "The robot's state, as the state request answers it: the tick count (ticks since the "
                      "start), x, y and heading (degrees) to a tenth, the 16 sonar readings (a tuple of ints, "
                      "5 to 110) and the 20 bumpers (a tuple of bools).");
}

// Every item is a new reference, or the whole tuple is dropped.
PyObject* Filled(PyObject* tuple)
{
    // Item calls are not tested one by one: a failed one leaves a null slot and a Python error
    // set, which is found here. Dropping the tuple also drops the items it owns.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        if (!PyTuple_GET_ITEM(tuple, i)) {
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    return tuple;
}

}  // namespace

void DefineStateTypes(py::module_& module)
{
    py::object state = StateClass();
    // The static pointer gets a reference of its own, so the type outlives the module attribute
    // set below.
    StateType = reinterpret_cast<PyTypeObject*>(state.inc_ref().ptr());
    module.attr("State") = state;
    py::object batch = NamedTuple("BatchState", "states sonars bumpers poses",
                                  "One advance of a Batch: states, a tuple of State, one per robot (one per "
                                  "simulation when each has one robot; else simulation 0's robots, then 1's, ...); "
                                  "sonars, bumpers and poses, numpy arrays of them all, a row per robot in the same "
                                  "order (n x 16 int32 readings, n x 20 bools, n x 3 exact x, y, heading).");
    BatchStateTypeObject = batch.inc_ref().ptr();
    module.attr("BatchState") = batch;
    py::object robots = NamedTuple("RobotsState", "tick poses sonars bumpers",
                                   "The robots of a Simulation: the tick count, and read-only numpy views, without "
                                   "a copy, of the arrays the simulation keeps, a row per robot (robot 1 first): "
                                   "poses (n x 3 exact x, y, heading), sonars (n x 16 int32 readings) and bumpers "
                                   "(n x 20 bools). Every advance and placing updates them in place.");
    RobotsStateTypeObject = robots.inc_ref().ptr();
    module.attr("RobotsState") = robots;
}

// The slots follow the field order tick, x, y, heading, sonars, bumpers, so a change of fields in
// StateClass() needs the same change here.
py::object MakeState(const pranvik::Simulation::State& state)
{
    using S = pranvik::Simulation;
    // A named tuple is a tuple subclass without fields of its own: allocated
    // as tuple.__new__ allocates it, and filled.
    PyObject* sonars = PyTuple_New(S::SonarCount);
    if (!sonars) throw py::error_already_set();
    for (int i = 0; i < S::SonarCount; ++i) PyTuple_SET_ITEM(sonars, i, PyLong_FromLong(state.sonars[i]));
    sonars = Filled(sonars);
    PyObject* bumpers = PyTuple_New(S::BumperCount);
    // Nothing else owns the two tuples until they are put into result, so each way out before that
    // must drop them.
    if (!sonars || !bumpers) {
        Py_XDECREF(sonars);
        Py_XDECREF(bumpers);
        throw py::error_already_set();
    }
    // PyBool_FromLong() hands out True or False and cannot fail, so this tuple needs no Filled().
    for (int i = 0; i < S::BumperCount; ++i) PyTuple_SET_ITEM(bumpers, i, PyBool_FromLong(state.bumpers[i]));
    PyObject* result = StateType->tp_alloc(StateType, 6);
    if (!result) {
        Py_DECREF(sonars);
        Py_DECREF(bumpers);
        throw py::error_already_set();
    }
    PyTuple_SET_ITEM(result, 0, PyLong_FromUnsignedLongLong(state.tick));
    PyTuple_SET_ITEM(result, 1, PyFloat_FromDouble(state.pose.x));
    PyTuple_SET_ITEM(result, 2, PyFloat_FromDouble(state.pose.y));
    PyTuple_SET_ITEM(result, 3, PyFloat_FromDouble(state.pose.heading));
    // PyTuple_SET_ITEM takes over the reference, so a failure found below drops both tuples along
    // with result.
    PyTuple_SET_ITEM(result, 4, sonars);
    PyTuple_SET_ITEM(result, 5, bumpers);
    result = Filled(result);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object BatchStateType()
{
    // Borrowing adds a reference for the caller, and the static pointer keeps its own.
    return py::reinterpret_borrow<py::object>(BatchStateTypeObject);
}

py::object RobotsStateType()
{
    return py::reinterpret_borrow<py::object>(RobotsStateTypeObject);
}
