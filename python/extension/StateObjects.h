#pragma once
// The Python objects the module returns: State, the client's named tuple
// (tick, x, y, heading, sonars, bumpers) made without calling Python code,
// BatchState, one advance of a Batch, and RobotsState, the robots of one
// simulation.

#include "pranvik/Simulation.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

// Looks up or makes the named tuple types; called once, at import.
void DefineStateTypes(py::module_& module);

// A State equal to the one the client makes from the state reply.
py::object MakeState(const pranvik::Simulation::State& state);

// The BatchState type: states, sonars, bumpers, poses.
py::object BatchStateType();

// The RobotsState type: tick, poses, sonars, bumpers.
py::object RobotsStateType();
