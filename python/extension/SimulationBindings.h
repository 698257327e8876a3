#pragma once
// pranvik.Simulation and pranvik.Batch as Python classes.

#include <pybind11/pybind11.h>

namespace py = pybind11;

void DefineSimulation(py::module_& module);
void DefineBatch(py::module_& module);
