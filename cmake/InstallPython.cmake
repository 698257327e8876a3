# The Python package `pranvik` (python/pranvik: the client, the campaign
# runner and the compiled simulation module) goes where Debian's python3
# looks: /usr/lib/python3/dist-packages under /usr (the Debian package), and
# lib/python3.X/dist-packages under any other prefix (/usr/local). The prefix
# is known only when installing (cpack installs under /usr whatever the build
# was configured for), so the folder is chosen then.
set(PRANVIK_PYTHON_PACKAGE_SOURCE ${CMAKE_SOURCE_DIR}/python/pranvik)
if(NOT EXISTS ${PRANVIK_PYTHON_PACKAGE_SOURCE}/__init__.py)
  return()
endif()
set(PRANVIK_PYTHON_PACKAGE ON)

find_package(Python3 COMPONENTS Interpreter)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(PRANVIK_PYTHON_DIR lib/python3/dist-packages)
  else()
    set(PRANVIK_PYTHON_DIR lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages)
  endif()")
# The campaign report's page script and styles (*.js, *.css) are files of
# the package beside its modules.
install(DIRECTORY ${PRANVIK_PYTHON_PACKAGE_SOURCE}
  DESTINATION "\${PRANVIK_PYTHON_DIR}"
  FILES_MATCHING PATTERN "*.py" PATTERN "*.js" PATTERN "*.css"
  PATTERN "__pycache__" EXCLUDE)
if(TARGET pranvik_sim)
  install(TARGETS pranvik_sim LIBRARY DESTINATION "\${PRANVIK_PYTHON_DIR}/pranvik")
endif()

# The campaign runner's command, run by Debian's own python3.
if(EXISTS ${PRANVIK_PYTHON_PACKAGE_SOURCE}/campaign)
  set(PRANVIK_CAMPAIGN ON)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/pranvik-campaign
    DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
