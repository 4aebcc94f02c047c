# The release module as a static executable over musl, the C library made for
# static linking: no program interpreter and no shared library, so a
# self-extracting program starts on any Linux of its architecture (kernel
# 3.2 or later), in a minimal container and in an empty root alike.
#
# The module's sources are compiled a second time for it: the layer
# libraries are built against the host's C library for the packer, the
# tests and the benchmarks, and structure layouts (struct stat, sigaction,
# termios) differ between the two C libraries, so objects of one cannot be
# linked with the other. The layering is enforced by those libraries; the
# module only gathers the same files.
#
# Headers: the compiler's own (intrinsics, stddef.h) and libstdc++'s few
# freestanding ones (<new>, <atomic>, <type_traits>) in front of musl's.
# Nothing of libstdc++ is linked (src/platform/runtime/module_runtime.cpp).
# The link is made by hand, as musl's rcrt1.o wants it: static-pie, so that
# the module keeps address-space randomisation like the dynamic program did.
#
# vok_find_musl(TRIPLE) sets VOK_MUSL_FOUND, VOK_MUSL_INCLUDE, VOK_MUSL_LIB for
# the GNU triple of the compiler in use (x86_64-linux-gnu ->
# x86_64-linux-musl, Debian's musl-dev layout).
function(vok_find_musl)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE triple OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "-gnu[a-z]*$" "-musl" musl_triple "${triple}")
  find_path(VOK_MUSL_INCLUDE stdlib.h PATHS /usr/include/${musl_triple} /usr/lib/musl/include
    NO_DEFAULT_PATH)
  find_path(VOK_MUSL_LIB libc.a PATHS /usr/lib/${musl_triple} /usr/lib/musl/lib NO_DEFAULT_PATH)
  if(VOK_MUSL_INCLUDE AND VOK_MUSL_LIB AND EXISTS ${VOK_MUSL_LIB}/rcrt1.o)
    set(VOK_MUSL_FOUND ON PARENT_SCOPE)
  else()
    set(VOK_MUSL_FOUND OFF PARENT_SCOPE)
  endif()
  set(VOK_MUSL_TRIPLE ${musl_triple} PARENT_SCOPE)
endfunction()

# The compiler's C++ header directories, in its own search order.
function(vok_cxx_header_dirs out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE listing)
  string(REGEX MATCH "search starts here:\n(.*)End of search list" found "${listing}")
  string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
  set(dirs)
  foreach(line ${lines})
    string(STRIP "${line}" dir)
    if(dir MATCHES "/c\\+\\+/")
      list(APPEND dirs ${dir})
    endif()
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

function(vok_compiler_file out name)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# vok_static_module(TARGET): the module from every source of the module's
# layers, linked statically against musl, stripped after the link (what the
# tests run, the size check measures, vokpack copies and the install puts in
# place are the same bytes).
function(vok_static_module target)
  set(sources ${PROJECT_SOURCE_DIR}/src/run/main.cpp
              ${PROJECT_SOURCE_DIR}/src/platform/runtime/module_runtime.cpp
              ${PROJECT_SOURCE_DIR}/src/platform/runtime/heap_cache.cpp)
  foreach(dir src/platform src/base src/crypto src/decode src/archive src/extract src/run)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND sources ${found})
  endforeach()
  add_executable(${target} ${sources})
  # What runs once per entry or once per run (options, headers, names,
  # messages, questions, directories, the file calls) is compiled for size:
  # its time is the system's, not the code's. Decoding, filters, checksums,
  # ciphers, the decode-ahead ring, the per-entry walk (extractor, header
  # reading) and the console keep the speed options: file by file, a tree
  # of small files spends its time there. About 16 KiB smaller.
  set(cold_sources)
  foreach(dir src/run src/base src/archive src/platform)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND cold_sources ${found})
  endforeach()
  foreach(name extract/lister extract/pending_dirs extract/run_options
               extract/output_file crypto/key_cache)
    list(APPEND cold_sources ${PROJECT_SOURCE_DIR}/src/${name}.cpp)
  endforeach()
  list(FILTER cold_sources EXCLUDE REGEX "/(zeroed_pages|header_reader|header_buffer|console)\\.cpp$")
  set_source_files_properties(${cold_sources} PROPERTIES COMPILE_OPTIONS
    "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:-Os>")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})

  vok_cxx_header_dirs(cxx_dirs)
  vok_compiler_file(gcc_include include)
  set(includes -nostdinc)
  foreach(dir ${cxx_dirs} ${gcc_include} ${VOK_MUSL_INCLUDE})
    list(APPEND includes "SHELL:-isystem ${dir}")
  endforeach()
  # No exceptions and nothing that unwinds: the unwind tables would be a
  # tenth of the module.
  target_compile_options(${target} PRIVATE ${includes}
    "SHELL:-include ${PROJECT_SOURCE_DIR}/src/platform/runtime/musl_cxx_headers.h"
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections -fPIE)

  vok_compiler_file(crtbegin crtbeginS.o)
  vok_compiler_file(crtend crtendS.o)
  vok_compiler_file(libgcc libgcc.a)
  # The module's large blocks go through the cache of heap_cache.cpp. No
  # RELRO segment: musl's static start-up relocates the module but never
  # write-protects that region, so its page alignment would only pad the
  # file (by up to 64 KiB on arm64, whose segments align to 64 KiB pages).
  # Code and read-only data share one segment for the same reason: each
  # separate segment starts on a page and pads the file by up to 4 KiB.
  target_link_options(${target} PRIVATE -static-pie -nostdlib -nostartfiles -Wl,--gc-sections
    -Wl,--wrap=malloc,--wrap=free -Wl,-z,norelro -Wl,-z,noseparate-code
    ${VOK_MUSL_LIB}/rcrt1.o ${VOK_MUSL_LIB}/crti.o ${crtbegin})
  target_link_libraries(${target} PRIVATE
    ${VOK_MUSL_LIB}/libc.a ${libgcc} ${crtend} ${VOK_MUSL_LIB}/crtn.o)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  # The symbols stay in a copy beside it, for profilers and debuggers.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.unstripped
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
