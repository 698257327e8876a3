# Installs the build under a fresh prefix and checks that everything a user
# needs is where the program and the desktop look for it.
# Run with -DBUILD_DIR=... -DPREFIX=... [-DPYTHON_DIR=lib/python3.X/dist-packages]
# (given when the build has the Python package: under a prefix other than
# /usr it goes where Debian's python3 looks there).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
    bin/pranvik
    share/pranvik/help/index.html
    share/pranvik/help/howto.html
    share/pranvik/help/protocol.html
    share/pranvik/help/keywords.txt
    share/pranvik/worlds/room.wld
    share/pranvik/worlds/maze.wld
    share/pranvik/worlds/arena.bmp
    share/applications/pranvik.desktop
    share/icons/hicolor/48x48/apps/pranvik.png
    share/pranvik/examples/wanderer.py
    share/pranvik/examples/grading.toml
    share/man/man1/pranvik.1.gz
    share/doc/pranvik/copyright)
if(PYTHON_DIR)
  list(APPEND expected ${PYTHON_DIR}/pranvik/__init__.py ${PYTHON_DIR}/pranvik/py.typed
                       ${PYTHON_DIR}/pranvik/_simulation.pyi)
endif()
foreach(path ${expected})
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "missing after install: ${path}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/pranvik.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=pranvik")
  message(FATAL_ERROR "the desktop entry runs '${exec}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
