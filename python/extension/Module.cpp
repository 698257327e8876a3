// pranvik._simulation: the simulation in the calling process (Simulation,
// Batch), the same run as the program gives a lock-step client.

#include "Arguments.h"
#include "SimulationBindings.h"
#include "StateObjects.h"

PYBIND11_MODULE(_simulation, module)
{
    module.doc() = "The simulation in this process: pranvik.Simulation and pranvik.Batch.";
    DefineErrors(module);
    DefineStateTypes(module);
    DefineSimulation(module);
    DefineBatch(module);
}
