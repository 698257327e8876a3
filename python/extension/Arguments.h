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
// A file name: str, bytes or path-like, as UTF-8 without a NUL byte (the
// system would end the name there); what names it in the message.
std::string FilePath(const char* what, const py::handle& path);
// (x, y, heading): any sequence of three numbers.
pranvik::Simulation::Pose PoseValues(const py::handle& pose);
// Many robots' poses: a sequence of them (or an N x 3 array), 1 to
// Simulation::MaxRobots, each named by its robot in a message.
std::vector<pranvik::Simulation::Pose> RobotPoses(const py::handle& poses);
// Whether item is a list of poses rather than one pose: a sequence whose
// first item is itself a sequence (not text).
bool IsPoseList(const py::handle& item);
// A number (what names it in the message): anything Python's float() takes
// but text; an int too large for a float is infinite.
double NumberArgument(const std::string& what, const py::handle& value);
// A speed or turn rate that the velocity field takes; ValueError naming
// name and the value as given.
double VelocityArgument(const char* name, const py::handle& value);
// A whole number of at least 1 (not a bool).
long long TicksArgument(const py::handle& ticks);
// A Batch's threads: None (0: one per core) or a whole number of at least 1,
// up to the largest int (more than the simulations are never started).
int ThreadsArgument(const py::handle& threads);
// A robot's number: a whole number from 1 to count (IndexError beyond).
int RobotArgument(const py::handle& robot, int count);
// An index into n simulations.
std::size_t IndexArgument(const py::handle& index, std::size_t n);

// Raised for what the program reports: pranvik.SimulationError.
void DefineErrors(py::module_& module);
