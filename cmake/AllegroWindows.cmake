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

# Built once per machine: the library and its headers are kept in the user's cache folder, in
# an entry named after everything that decides their bytes (see the key below), and taken from
# there by every later Windows build of any tree. FOREST_FIRE_FRESH_ALLEGRO=1 in the
# environment builds it afresh inside the tree, neither reading nor writing the cache;
# FOREST_FIRE_FRESH_ALLEGRO=0 takes it from the cache or stops.
set(ALLEGRO_PATCHES ${PROJECT_SOURCE_DIR}/windows/allegro-4.4.3.1-directinput-under-wine.patch
                    ${PROJECT_SOURCE_DIR}/windows/allegro-4.4.3.1-window-thread-message-loop.patch)
set(ALLEGRO_CMAKE_ARGS
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
  -DSHARED=OFF -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF
  -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF
  -DCMAKE_C_FLAGS=-w)  # its own warnings are not ours to read

# The key: the source tarball, the patches, this recipe with its flags, the toolchain file, the
# CMake that configures Allegro, and the cross compiler with its run-time and binutils (the
# Debian packages' versions where dpkg knows them, and always the compiler's own binary).
set(ALLEGRO_STORE_RECIPE ${CMAKE_CURRENT_LIST_DIR}/StoreAllegroWindows.cmake)
find_program(ALLEGRO_C_COMPILER ${MINGW_PREFIX}-gcc-posix REQUIRED)
execute_process(COMMAND ${ALLEGRO_C_COMPILER} -print-prog-name=cc1
                OUTPUT_VARIABLE cc1 OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${ALLEGRO_C_COMPILER} -v ERROR_VARIABLE compiler_version)
set(key_inputs "allegro 4.4.3.1\ncmake ${CMAKE_VERSION}\n${compiler_version}")
foreach(file IN LISTS ALLEGRO_SOURCE_TARBALL ALLEGRO_PATCHES CMAKE_CURRENT_LIST_FILE
                      ALLEGRO_STORE_RECIPE CMAKE_TOOLCHAIN_FILE ALLEGRO_C_COMPILER cc1)
  file(SHA256 ${file} sha256)
  get_filename_component(name ${file} NAME)
  string(APPEND key_inputs "${name} ${sha256}\n")
endforeach()
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${Package} \${Version}\\n"
                          gcc-mingw-w64-x86-64-posix gcc-mingw-w64-base mingw-w64-x86-64-dev
                          binutils-mingw-w64-x86-64
                  OUTPUT_VARIABLE packages ERROR_QUIET)
  string(APPEND key_inputs "${packages}")
endif()
string(SHA256 key "${key_inputs}")
string(SUBSTRING ${key} 0 16 key)
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(cache_home $ENV{XDG_CACHE_HOME})
else()
  set(cache_home $ENV{HOME}/.cache)
endif()
set(ALLEGRO_CACHE_ENTRY ${cache_home}/forest-fire/allegro-4.4.3.1-windows-${key})

# An entry is whole once it has its name: it is put together under another and renamed.
set(ALLEGRO_FROM_CACHE FALSE)
if("$ENV{FOREST_FIRE_FRESH_ALLEGRO}" STREQUAL "1")
  message(STATUS "Allegro for Windows: built afresh in this tree (FOREST_FIRE_FRESH_ALLEGRO)")
elseif(EXISTS ${ALLEGRO_CACHE_ENTRY}/lib/liballeg.a.sha256)
  file(READ ${ALLEGRO_CACHE_ENTRY}/lib/liballeg.a.sha256 stored)
  file(SHA256 ${ALLEGRO_CACHE_ENTRY}/lib/liballeg.a actual)
  if(stored STREQUAL actual)
    set(ALLEGRO_FROM_CACHE TRUE)
    message(STATUS "Allegro for Windows: from ${ALLEGRO_CACHE_ENTRY}")
  else()
    message(WARNING "${ALLEGRO_CACHE_ENTRY}/lib/liballeg.a was changed since it was stored: "
                    "Allegro is built afresh in this tree, and the entry left as it is.")
  endif()
elseif("$ENV{FOREST_FIRE_FRESH_ALLEGRO}" STREQUAL "0")
  message(FATAL_ERROR "Allegro for Windows is not in the cache: no ${ALLEGRO_CACHE_ENTRY}")
else()
  message(STATUS "Allegro for Windows: built in this tree, then kept in ${ALLEGRO_CACHE_ENTRY}")
endif()

add_library(allegro STATIC IMPORTED GLOBAL)
set_target_properties(allegro PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK
  INTERFACE_LINK_LIBRARIES "kernel32;user32;gdi32;comdlg32;ole32;dinput;ddraw;dxguid;winmm;dsound")
if(ALLEGRO_FROM_CACHE)
  set_target_properties(allegro PROPERTIES
    IMPORTED_LOCATION ${ALLEGRO_CACHE_ENTRY}/lib/liballeg.a
    INTERFACE_INCLUDE_DIRECTORIES ${ALLEGRO_CACHE_ENTRY}/include)
  return()
endif()

include(ExternalProject)
# Each patch in turn, as one PATCH_COMMAND: "patch ... COMMAND patch ...".
set(ALLEGRO_PATCH_COMMAND "")
foreach(patch IN LISTS ALLEGRO_PATCHES)
  list(APPEND ALLEGRO_PATCH_COMMAND COMMAND ${PATCH_PROGRAM} -p1 -i ${patch})
endforeach()
list(POP_FRONT ALLEGRO_PATCH_COMMAND)
set(ALLEGRO_PREFIX ${CMAKE_BINARY_DIR}/allegro-4.4.3.1)
# Under make, Allegro's build joins the jobserver of the build that contains it, and so uses as
# many jobs; a plain `cmake --build` there would start a make of its own, on one job.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(ALLEGRO_BUILD_COMMAND $(MAKE) allegro)
else()
  set(ALLEGRO_BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target allegro --parallel)
endif()
if("$ENV{FOREST_FIRE_FRESH_ALLEGRO}" STREQUAL "1")
  set(ALLEGRO_STORE INSTALL_COMMAND ${CMAKE_COMMAND} -E true)
else()
  file(WRITE ${ALLEGRO_PREFIX}/key-inputs.txt "${key_inputs}")
  # Stored whole whatever request to stop comes meanwhile (it takes moments): stopped half-way,
  # it would leave its part of an entry in the cache.
  set(ALLEGRO_STORE INSTALL_COMMAND env --ignore-signal=INT,TERM,HUP ${CMAKE_COMMAND}
      -DSOURCE=<SOURCE_DIR> -DBUILD=<BINARY_DIR> -DKEY_INPUTS=${ALLEGRO_PREFIX}/key-inputs.txt
      -DENTRY=${ALLEGRO_CACHE_ENTRY} -P ${ALLEGRO_STORE_RECIPE})
endif()
ExternalProject_Add(allegro_windows
  PREFIX ${ALLEGRO_PREFIX}
  URL ${ALLEGRO_SOURCE_TARBALL}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  URL_HASH SHA256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
  PATCH_COMMAND ${ALLEGRO_PATCH_COMMAND}
  CMAKE_ARGS ${ALLEGRO_CMAKE_ARGS}
  BUILD_COMMAND ${ALLEGRO_BUILD_COMMAND}
  ${ALLEGRO_STORE}
  BUILD_BYPRODUCTS ${ALLEGRO_PREFIX}/src/allegro_windows-build/lib/liballeg.a)

# The headers are the source's, plus the platform header its configuration writes.
set(ALLEGRO_INCLUDE_DIRS ${ALLEGRO_PREFIX}/src/allegro_windows/include
                         ${ALLEGRO_PREFIX}/src/allegro_windows-build/include)
file(MAKE_DIRECTORY ${ALLEGRO_INCLUDE_DIRS})
add_dependencies(allegro allegro_windows)
set_target_properties(allegro PROPERTIES
  IMPORTED_LOCATION ${ALLEGRO_PREFIX}/src/allegro_windows-build/lib/liballeg.a
  INTERFACE_INCLUDE_DIRECTORIES "${ALLEGRO_INCLUDE_DIRS}")
