# The Debian package, made by `cpack -G DEB` in the build folder: what is installed, plus the
# copyright file and changelog that Debian's policy asks for. Its dependencies are read from
# the executable by dpkg-shlibdeps, so it depends on Allegro's run-time package.
set(FOREST_FIRE_MAINTAINER "The forest-fire developers <forest-fire@example.org>"
    CACHE STRING "Maintainer of the Debian package")

# Debian wants the changelog compressed, without a timestamp, so the package is reproducible.
# The version has no Debian revision (the package is native), hence changelog.gz.
set(DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_gzipped(${DEBIAN_CHANGELOG} ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${DEBIAN_CHANGELOG})
install(FILES packaging/copyright ${DEBIAN_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME forest-fire)
set(CPACK_PACKAGE_VENDOR "The forest-fire developers")
set(CPACK_PACKAGE_CONTACT ${FOREST_FIRE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "forest fire as a cellular automaton")
set(CPACK_PACKAGE_DESCRIPTION "An 800 x 600 window shows a grid of 200 x 150 cells.
Enter scatters a random forest over 60 % of the grid and sets its second
column alight; the fire then spreads one generation per frame, from tree to
edge-neighbouring tree, until it dies out. Esc quits.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Cross-built, the package is for the target's architecture (arm64 for aarch64-linux-gnu), not
# for the build machine's, which is all that CPack asks dpkg for.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
