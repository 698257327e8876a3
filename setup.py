"""The compiled part of the Python package, pranvik._simulation, built by the
project's own CMake build (that target and what it links, nothing else), so
that pip installs the very module ./pranvik build makes. The rest of the
package is declared in pyproject.toml.

The CMake build folder lies under setuptools' own (build/python-package), so
that a second install in the same tree compiles only what changed.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.errors import CompileError

SOURCE = Path(__file__).resolve().parent


def project_version():
    """The version of the CMake project, which the Debian package also has."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*Pranvik\s+VERSION\s+([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


class CMakeExtension(Extension):
    """A module that a target of the CMake build makes."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        if not isinstance(ext, CMakeExtension):
            return super().build_extension(ext)
        folder = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(folder), f"-DPython3_EXECUTABLE={sys.executable}",
                     "-DPRANVIK_TESTS=OFF", "-DPRANVIK_BENCH=OFF"]
        if not (folder / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        try:  # pybind11 from pip carries its CMake files; Debian's are found without this
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        print(" ".join(configure), flush=True)
        done = subprocess.run(configure, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(done.stdout, end="", flush=True)
        if done.returncode != 0:
            raise CompileError(f"configuring the CMake build failed with status {done.returncode}")
        said = done.stdout
        missing = [line for line in said.splitlines() if "pranvik._simulation: not built" in line]
        if missing:
            raise CompileError(f"{missing[0].strip()}: install pybind11-dev and python3-dev")
        build = ["cmake", "--build", str(folder), "--target", ext.target]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        print(" ".join(build), flush=True)
        if subprocess.run(build).returncode != 0:
            raise CompileError(f"building {ext.name} failed")
        built = sorted((folder / "python" / "pranvik").glob("_simulation*.so"))
        if len(built) != 1:
            raise CompileError(f"the CMake build made {len(built)} modules _simulation*.so, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("pranvik._simulation", target="pranvik_sim")],
    cmdclass={"build_ext": BuildWithCMake},
    options={"build": {"build_base": os.path.join("build", "python-package")}},
)
