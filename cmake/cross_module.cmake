# The module for the other architecture, cross-built from the same sources:
# on an x86-64 build machine the aarch64 module, on an aarch64 one the
# x86-64 module. It is a build of this project of its own (VOK_MODULE_ONLY,
# the toolchain file cmake/toolchain-ARCH.cmake) in BUILD/ARCH-build, whose
# stripped module is copied to BUILD/ARCH/voksfx: there vokpack --arch ARCH
# finds it beside itself, as it finds lib/vok/ARCH/voksfx in an install.
#
# It needs Debian's cross compiler (g++-ARCH-linux-gnu) and musl for ARCH
# (musl-dev:ARCH); scripts/setup.sh installs them. Without them the native
# module is built alone, and the configuration says so once;
# -DVOK_CROSS_BUILD=OFF leaves the cross build out on purpose.
#
# Sets VOK_CROSS_ARCH (empty when nothing is cross-built), VOK_CROSS_MODULE,
# and VOK_CROSS_CHECK (the crypto engine check program for ARCH, when the
# tests are built).
set(VOK_CROSS_ARCH "")
option(VOK_CROSS_BUILD "Cross-build the module for the other architecture" ON)
if(NOT VOK_CROSS_BUILD)
  return()
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(cross aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(cross x86_64)
else()
  return()
endif()

find_program(VOK_CROSS_CXX ${cross}-linux-gnu-g++)
find_program(VOK_CROSS_CC ${cross}-linux-gnu-gcc)
set(cross_musl_lib /usr/lib/${cross}-linux-musl)
set(cross_musl_include /usr/include/${cross}-linux-musl)
if(NOT EXISTS "${VOK_CROSS_CXX}" OR NOT EXISTS "${VOK_CROSS_CC}"
   OR NOT EXISTS ${cross_musl_lib}/rcrt1.o OR NOT EXISTS ${cross_musl_include}/stdlib.h)
  message(STATUS "vok: no ${cross} cross toolchain (${cross}-linux-gnu-g++ and musl for ${cross}); "
    "building the ${CMAKE_SYSTEM_PROCESSOR} module alone")
  return()
endif()

include(ExternalProject)
set(VOK_CROSS_ARCH ${cross})
set(cross_build ${CMAKE_BINARY_DIR}/${cross}-build)
set(VOK_CROSS_MODULE ${CMAKE_BINARY_DIR}/${cross}/voksfx)
set(cross_args
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${cross}.cmake
  -DCMAKE_BUILD_TYPE=Release
  -DVOK_MODULE_ONLY=ON
  -DVOK_CROSS_CHECKS=${VOK_TESTS}
  -DVOK_WRITE_BEHIND=${VOK_WRITE_BEHIND})
set(VOK_CROSS_CHECK "")
if(VOK_TESTS)
  set(VOK_CROSS_CHECK ${cross_build}/tests/cross/crypto_engines_check)
endif()
# Always run: the inner build is incremental and decides itself what is
# out of date (the sources it shares with this build included).
ExternalProject_Add(voksfx_${cross}
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${cross_build}
  CMAKE_ARGS ${cross_args}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${cross}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${cross_build}/voksfx ${VOK_CROSS_MODULE}
  BUILD_BYPRODUCTS ${VOK_CROSS_MODULE} ${VOK_CROSS_CHECK})
# Whoever builds the module builds both: make install and make deb name only
# the targets they install.
add_dependencies(voksfx voksfx_${cross})
message(STATUS "vok: cross-building the ${cross} module (${VOK_CROSS_MODULE})")
