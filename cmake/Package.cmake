# The Debian package (`./pranvik package`, or cpack -G DEB in the build
# folder): everything that `cmake --install` puts in place, under /usr, with
# the files Debian asks of every package and the dependencies that
# dpkg-shlibdeps finds in the program.
set(PRANVIK_MAINTAINER "Pranvik maintainers <pranvik@example.org>"
  CACHE STRING "The Debian package's maintainer: name <address>")
set(PRANVIK_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the package of this version")
set(PRANVIK_DEBIAN_VERSION ${PROJECT_VERSION}-${PRANVIK_DEBIAN_REVISION})
set(PRANVIK_DEBIAN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pranvik)

# The changelog entry of this version, dated when configured (or at
# SOURCE_DATE_EPOCH, for a reproducible package).
string(TIMESTAMP PRANVIK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in
  ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nkf changelog.Debian
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(pranvik_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${PRANVIK_DEBIAN_DOC_DIR})
# The lintian tags that do not apply to this package, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pranvik)

# What `./pranvik package` builds before cpack installs it.
add_custom_target(pranvik_package_parts)
add_dependencies(pranvik_package_parts pranvik pranvik_man_pages pranvik_changelog)
if(TARGET pranvik_sim)
  add_dependencies(pranvik_package_parts pranvik_sim)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME pranvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PRANVIK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulator of a round wheeled robot driven over TCP")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PRANVIK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# python3 runs the example control programs; the campaign runner draws its
# pictures with matplotlib and shows its progress with tqdm, and needs Dask
# only to hand trials to a cluster (--scheduler).
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
if(TARGET pranvik_sim)
  # The compiled module is built for this one Python version.
  math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor})")
endif()
if(PRANVIK_CAMPAIGN)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib, python3-tqdm")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-distributed)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
