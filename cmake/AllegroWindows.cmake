# Allegro 4.4.3.1 for Windows: Debian ships its source but no Windows build, so the core library
# is built here as a static library, with Allegro's own CMake and the same cross compiler, from
# Debian's source tarball (fetched by windows/fetch-allegro-source.sh) with our two patches.
# Defines the target `allegro`, as the pkg-config module does on Linux.
set(ALLEGRO_SOURCE_TARBALL "" CACHE FILEPATH "Debian's allegro4.4_4.4.3.1.orig.tar.gz")
if(NOT EXISTS "${ALLEGRO_SOURCE_TARBALL}")
  message(FATAL_ERROR "The Windows build needs Allegro's source: set ALLEGRO_SOURCE_TARBALL to "
                      "Debian's allegro4.4_4.4.3.1.orig.tar.gz (windows/fetch-allegro-source.sh "
                      "fetches it; ./dev.sh windows does all of it).")
endif()
find_program(PATCH_PROGRAM patch REQUIRED)

include(ExternalProject)
set(ALLEGRO_PREFIX ${CMAKE_BINARY_DIR}/allegro-4.4.3.1)
# Under make, Allegro's build joins the jobserver of the build that contains it, and so uses as
# many jobs; a plain `cmake --build` there would start a make of its own, on one job.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(ALLEGRO_BUILD_COMMAND $(MAKE) allegro)
else()
  set(ALLEGRO_BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target allegro --parallel)
endif()
ExternalProject_Add(allegro_windows
  PREFIX ${ALLEGRO_PREFIX}
  URL ${ALLEGRO_SOURCE_TARBALL}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  URL_HASH SHA256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
  PATCH_COMMAND ${PATCH_PROGRAM} -p1 -i
                ${PROJECT_SOURCE_DIR}/windows/allegro-4.4.3.1-directinput-under-wine.patch
        COMMAND ${PATCH_PROGRAM} -p1 -i
                ${PROJECT_SOURCE_DIR}/windows/allegro-4.4.3.1-window-thread-message-loop.patch
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DSHARED=OFF -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF
             -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF
             -DCMAKE_C_FLAGS=-w  # its own warnings are not ours to read
  BUILD_COMMAND ${ALLEGRO_BUILD_COMMAND}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${ALLEGRO_PREFIX}/src/allegro_windows-build/lib/liballeg.a)

# The headers are the source's, plus the platform header its configuration writes.
set(ALLEGRO_INCLUDE_DIRS ${ALLEGRO_PREFIX}/src/allegro_windows/include
                         ${ALLEGRO_PREFIX}/src/allegro_windows-build/include)
file(MAKE_DIRECTORY ${ALLEGRO_INCLUDE_DIRS})
add_library(allegro STATIC IMPORTED GLOBAL)
add_dependencies(allegro allegro_windows)
set_target_properties(allegro PROPERTIES
  IMPORTED_LOCATION ${ALLEGRO_PREFIX}/src/allegro_windows-build/lib/liballeg.a
  INTERFACE_INCLUDE_DIRECTORIES "${ALLEGRO_INCLUDE_DIRS}"
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK
  INTERFACE_LINK_LIBRARIES "kernel32;user32;gdi32;comdlg32;ole32;dinput;ddraw;dxguid;winmm;dsound")
