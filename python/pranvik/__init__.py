# The compiled simulation (pranvik._simulation) may lie in a build folder of
# its own: the package spans every pranvik folder on the path.
__path__ = __import__("pkgutil").extend_path(__path__, __name__)

_SIMULATION_NAMES = ("Simulation", "Batch", "BatchState", "SimulationError", "State")


def __getattr__(name):
    """Simulation, Batch and their types, from the compiled module when first
    asked for: the rest of the package works without it."""
    if name not in _SIMULATION_NAMES:
        raise AttributeError(f"module 'pranvik' has no attribute {name!r}")
    try:
        from . import _simulation
    except ImportError as error:
        raise ImportError(f"pranvik.{name} needs the compiled module pranvik._simulation, which is not built "
                          f"or not on the path ({error}); build it with ./pranvik build (pybind11-dev and "
                          f"python3-dev) and run Python with ./pranvik python") from None
    return getattr(_simulation, name)
