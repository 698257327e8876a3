# The manual pages, pranvik(1) and, with the campaign runner, pranvik-campaign(1):
# written by hand in packaging/, the version filled in, compressed as Debian
# wants them (gzip -9n: no name or time inside, so a page gives the same bytes).
set(PRANVIK_MAN_PAGES pranvik)
if(PRANVIK_CAMPAIGN)
  list(APPEND PRANVIK_MAN_PAGES pranvik-campaign)
endif()
set(PRANVIK_MAN_DIR ${CMAKE_BINARY_DIR}/packaging)
set(compressed_pages)
foreach(page ${PRANVIK_MAN_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${page}.1.in ${PRANVIK_MAN_DIR}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${PRANVIK_MAN_DIR}/${page}.1.gz
    COMMAND gzip -9nkf ${page}.1
    WORKING_DIRECTORY ${PRANVIK_MAN_DIR}
    DEPENDS ${PRANVIK_MAN_DIR}/${page}.1
    VERBATIM)
  list(APPEND compressed_pages ${PRANVIK_MAN_DIR}/${page}.1.gz)
endforeach()
add_custom_target(pranvik_man_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
