# What `cmake --install` adds to the program itself (whose rule is in
# app/CMakeLists.txt): the help pages where the program looks for them, the
# sample worlds, a desktop entry and the icon, the examples, the Python
# package, the manual pages; and the Debian package made of them all.

# The program finds its help at <bin>/../${PRANVIK_HELP_INSTALL_DIR}.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/
  DESTINATION ${PRANVIK_HELP_INSTALL_DIR}
  FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.txt" PATTERN "*.png")

# Globbed when installing, so that worlds added later are picked up. The open
# dialog first starts here when the working folder has no world files.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/worlds/
  DESTINATION ${PRANVIK_WORLDS_INSTALL_DIR}
  FILES_MATCHING PATTERN "*.wld" PATTERN "*.bmp" PATTERN "*.png" PATTERN "README*")

install(FILES ${CMAKE_SOURCE_DIR}/app/pranvik.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icons are the program's own icon rendered once at each size.
foreach(size 16 32 48 64)
  install(FILES ${CMAKE_SOURCE_DIR}/app/icons/pranvik-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME pranvik.png)
endforeach()

# The example control programs, runnable where they are installed (the
# Python ones import the installed pranvik package; the sample campaigns name
# the installed worlds beside them).
file(GLOB example_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)
foreach(file ${example_files})
  file(READ ${file} start LIMIT 2 HEX)
  if(start STREQUAL "2321") # "#!"
    install(PROGRAMS ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/pranvik/examples)
  else()
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/pranvik/examples)
  endif()
endforeach()

# The C++ client, one header: an installed wander.cpp, or any program, includes
# it as "pranvik/Client.h".
install(FILES ${CMAKE_SOURCE_DIR}/library/include/pranvik/Client.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pranvik)

include(${CMAKE_CURRENT_LIST_DIR}/InstallPython.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
