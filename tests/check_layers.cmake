cmake_minimum_required(VERSION 3.20)

# Checks that every source file of src/ and pack/ includes only its own layer
# or layers below it. The include path lets any header reach any other, so
# this is what keeps the layer order of ARCHITECTURE.md true.
#
#   cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
#
# Levels of the module, bottom to top; folders on one level may include each
# other (the error state, console, prompts and files call each other).
set(level_platform 0)
set(level_base 0)
set(level_crypto 1)
set(level_decode 2)
set(level_archive 3)
set(level_extract 4)
set(level_run 5)
# The packer stands beside the module: it reuses the layers up to decode and
# the archive layer's header-only format definitions; its reader (--list,
# --test, --extract) runs the module's archive and extraction layers, so
# that no second decoder exists. The entry point stays the module's own.
set(pack_may_include platform base crypto decode archive extract pack)
set(pack_may_include_files archive/blocks.h)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(violations)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.inl
     ${SOURCE_DIR}/pack/*.cpp ${SOURCE_DIR}/pack/*.h ${SOURCE_DIR}/pack/*.inl)
foreach(source ${sources})
  string(REPLACE "/" ";" parts ${source})
  list(GET parts 0 tree)
  list(GET parts 1 folder)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      continue()  # a file beside the includer
    endif()
    string(REGEX REPLACE "/.*" "" target "${included}")
    set(allowed FALSE)
    if(tree STREQUAL "pack")
      if(target IN_LIST pack_may_include OR included IN_LIST pack_may_include_files)
        set(allowed TRUE)
      endif()
    elseif(DEFINED level_${folder} AND DEFINED level_${target})
      if(NOT level_${target} GREATER level_${folder})
        set(allowed TRUE)
      endif()
    endif()
    if(NOT allowed)
      list(APPEND violations "${source} includes ${included}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}/src and ${SOURCE_DIR}/pack")
endif()
if(violations)
  string(REPLACE ";" "\n  " listing "${violations}")
  message(FATAL_ERROR "includes against the layer order:\n  ${listing}")
endif()
