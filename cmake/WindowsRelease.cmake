# What a Windows user downloads: an installer made with NSIS, and a portable zip, each with
# the program, the README, the licence and the third-party notices of what the program links
# statically. Same source, same files: the installer keeps no file times, and the zip's are
# those of SOURCE_DATE_EPOCH (the release command sets it to the last commit's time).
find_program(MAKENSIS_PROGRAM makensis)
find_program(ZIP_PROGRAM zip)
if(NOT MAKENSIS_PROGRAM OR NOT ZIP_PROGRAM)
  message(STATUS "makensis (Debian: nsis) or zip not found: no installer and no zip")
  return()
endif()

set(README ${PROJECT_SOURCE_DIR}/README.md)
set(LICENCE ${PROJECT_SOURCE_DIR}/LICENSE)
# The notices are made at build time from the copyright files of the Debian packages that hold
# the run-time libraries this cross compiler links, so that they name what built the program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(WINDOWS_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set(NOTICES_WRITER ${PROJECT_SOURCE_DIR}/windows/write_third_party_notices.py)
add_custom_command(OUTPUT ${WINDOWS_NOTICES}
  COMMAND ${Python3_EXECUTABLE} ${NOTICES_WRITER} ${CMAKE_CXX_COMPILER} ${ALLEGRO_SOURCE_TARBALL}
          4.4.3.1 ${WINDOWS_NOTICES}
  DEPENDS ${NOTICES_WRITER} ${ALLEGRO_SOURCE_TARBALL}
  VERBATIM)
add_custom_target(windows_notices ALL DEPENDS ${WINDOWS_NOTICES})
set(DOCUMENTS ${README} ${LICENCE} ${WINDOWS_NOTICES})  # what goes with the program
set(WINDOWS_INSTALLER ${CMAKE_BINARY_DIR}/forest-fire-${PROJECT_VERSION}-win64-setup.exe)
set(WINDOWS_ZIP ${CMAKE_BINARY_DIR}/forest-fire-${PROJECT_VERSION}-win64.zip)

add_custom_command(OUTPUT ${WINDOWS_INSTALLER}
  COMMAND ${MAKENSIS_PROGRAM} -V2 -WX -DVERSION=${PROJECT_VERSION}
          -DOUTFILE=${WINDOWS_INSTALLER} -DEXE=$<TARGET_FILE:forest-fire>
          -DREADME=${README} -DLICENSE=${LICENCE} -DNOTICES=${WINDOWS_NOTICES}
          -DICON=${PROJECT_SOURCE_DIR}/data/forest-fire.ico
          ${PROJECT_SOURCE_DIR}/windows/installer.nsi
  DEPENDS forest-fire ${PROJECT_SOURCE_DIR}/windows/installer.nsi ${DOCUMENTS}
          ${PROJECT_SOURCE_DIR}/data/forest-fire.ico
  VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${WINDOWS_INSTALLER})

# The zip holds one folder; its files have fixed modes and times, and no extra fields.
string(TIMESTAMP FILES_EPOCH "%s" UTC)  # SOURCE_DATE_EPOCH when it is set
set(ZIP_FOLDER forest-fire-${PROJECT_VERSION})
set(ZIP_STAGE ${CMAKE_BINARY_DIR}/zip-stage)
set(ZIP_FILES ${ZIP_FOLDER}/forest-fire.exe ${ZIP_FOLDER}/README.md ${ZIP_FOLDER}/LICENSE.txt
              ${ZIP_FOLDER}/THIRD-PARTY-NOTICES.txt)
file(MAKE_DIRECTORY ${ZIP_STAGE})
add_custom_command(OUTPUT ${WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZIP_STAGE}/${ZIP_FOLDER} ${WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZIP_STAGE}/${ZIP_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:forest-fire>
          ${ZIP_STAGE}/${ZIP_FOLDER}/forest-fire.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${README} ${ZIP_STAGE}/${ZIP_FOLDER}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy ${LICENCE} ${ZIP_STAGE}/${ZIP_FOLDER}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${WINDOWS_NOTICES}
          ${ZIP_STAGE}/${ZIP_FOLDER}/THIRD-PARTY-NOTICES.txt
  COMMAND chmod 0644 ${ZIP_FILES}
  COMMAND chmod 0755 ${ZIP_FOLDER}/forest-fire.exe
  COMMAND touch -d @${FILES_EPOCH} ${ZIP_FILES}
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q -9 ${WINDOWS_ZIP} ${ZIP_FILES}
  WORKING_DIRECTORY ${ZIP_STAGE}
  DEPENDS forest-fire ${DOCUMENTS}
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${WINDOWS_ZIP})
