// pranvik._simulation: the simulation in the calling process (Simulation,
// Batch), the same run as the program gives a lock-step client.

#include "python/extension/Arguments.h"
#include "python/extension/SimulationBindings.h"
#include "python/extension/StateObjects.h"

PYBIND11_MODULE(_simulation, module)
{
    module.doc() = "The simulation in this process: pranvik.Simulation and pranvik.Batch.";
    DefineErrors(module);
    DefineStateTypes(module);
    DefineSimulation(module);
    DefineBatch(module);
}
