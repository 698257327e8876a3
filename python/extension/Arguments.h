#pragma once
// Python arguments as the module takes them, with the messages the clients
// give for the same mistakes (ValueError, TypeError).

#include "pranvik/Simulation.h"

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

// A world file, or a sequence of them (str, bytes or path-like each).
std::vector<std::string> WorldPaths(const py::handle& worlds);
// A file name: str, bytes or path-like.
std::string FilePath(const py::handle& path);
// (x, y, heading): any sequence of three numbers.
pranvik::Simulation::Pose PoseValues(const py::handle& pose);
// A speed or turn rate that the velocity field takes; ValueError naming
// name and the value as given.
double VelocityArgument(const char* name, const py::handle& value);
// A whole number of at least 1 (not a bool).
long long TicksArgument(const py::handle& ticks);

// Raised for what the program reports: pranvik.SimulationError.
void DefineErrors(py::module_& module);
