# Cross-building for 64-bit ARM Linux (Debian's arm64: Raspberry Pi OS 64-bit and most other
# ARM boards) with Debian's cross compilers (crossbuild-essential-arm64), against the arm64
# libraries of a Debian system that has the arm64 architecture added. Allegro's arm64 headers
# replace the amd64 ones (liballegro4-dev is not Multi-Arch), so such a system is a chroot of
# its own: tools/build_arm64_package.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)

# pkg-config reads the arm64 libraries' .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
