# Keeps a finished build of Allegro for Windows in the cache entry ENTRY: the library, with its
# SHA-256, the headers (the source's, then the platform header its configuration wrote) and
# the key's inputs. Put together under a name of its own beside ENTRY and renamed into place, so
# that no build ever sees half an entry; if another build stored the entry first, it is kept.
# cmake -DSOURCE=DIR -DBUILD=DIR -DKEY_INPUTS=FILE -DENTRY=DIR -P StoreAllegroWindows.cmake
if(EXISTS ${ENTRY})
  return()
endif()
string(RANDOM LENGTH 12 suffix)
set(part ${ENTRY}.part-${suffix})
file(MAKE_DIRECTORY ${part}/lib)
file(COPY ${SOURCE}/include/ ${BUILD}/include/ DESTINATION ${part}/include)
file(COPY ${BUILD}/lib/liballeg.a DESTINATION ${part}/lib)
file(SHA256 ${part}/lib/liballeg.a sha256)
file(WRITE ${part}/lib/liballeg.a.sha256 ${sha256})
file(COPY ${KEY_INPUTS} DESTINATION ${part})
file(RENAME ${part} ${ENTRY} RESULT renamed)  # fails if another build stored it first
if(NOT renamed STREQUAL "0")
  file(REMOVE_RECURSE ${part})
endif()
