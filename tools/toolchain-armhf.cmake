# Cross build for the controller's board: ARMv7-A hard-float, with Debian's
# arm-linux-gnueabihf compiler and the armhf libraries of its multiarch packages
# (tools/deps.sh --armhf installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The notes that a parameter's passing changed with GCC 7 (ABI of std::pair and the like)
# concern code built with GCC 6 and older, which nothing here links against.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")

# Debian's multiarch layout: the armhf libraries and their pkg-config files sit beside the
# build machine's own, under arm-linux-gnueabihf; headers common to all architectures stay
# in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under qemu-user with the multiarch loader and libraries (the cross
# toolchain's own copies under /usr/arm-linux-gnueabihf crash threaded programs there).
find_program(QO_QEMU_ARM qemu-arm)
if(QO_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QO_QEMU_ARM})
endif()

# Test programs are listed when ctest runs, not at build time: some need the kernel's
# namespaces, which the emulator cannot give, and the build must not depend on them.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
