# The project's version, what `make install` puts where, and the tests that
# check an installed tree and the Debian package built from one.
#
# Layout under the prefix (fixed names, not GNUInstallDirs: the packer finds
# the module at ../lib/vok/voksfx from its own directory, which a multiarch
# or lib64 directory would break):
#   bin/vokpack                               the packer
#   lib/vok/voksfx                            the module, copied in front of archives
#   lib/vok/ARCH/voksfx                       the cross-built module for the other
#                                             architecture (vokpack --arch ARCH)
#   share/man/man1/{voksfx,vokpack}.1.gz      the manual pages
#   share/bash-completion/completions/vokpack completion for the packer
#   share/doc/vok/                            README.md, CHANGELOG.md
#
# The modules are installed as the Release build made them (static and
# stripped): vokpack copies those bytes, and the size checks in tests/ are
# made on the same build.

set(VOK_VERSION 1.0.0)
# For scripts/make_deb.sh, which labels the package with it.
file(WRITE ${CMAKE_BINARY_DIR}/vok_version.txt "${VOK_VERSION}\n")

# Only the option parser sees these, so a new prefix rebuilds one file.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/pack/pack_options.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS
    VOK_VERSION="${VOK_VERSION}"
    VOK_INSTALLED_MODULE="${CMAKE_INSTALL_PREFIX}/lib/vok/voksfx")

# Manual pages, compressed reproducibly (-n: no name or time in the header).
set(vok_man_pages)
foreach(page voksfx.1 vokpack.1)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/man/${page} ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND vok_man_pages ${out})
endforeach()
add_custom_target(vok_man ALL DEPENDS ${vok_man_pages})

install(TARGETS vokpack RUNTIME DESTINATION bin)
install(TARGETS voksfx RUNTIME DESTINATION lib/vok)
if(VOK_CROSS_ARCH)
  install(PROGRAMS ${VOK_CROSS_MODULE} DESTINATION lib/vok/${VOK_CROSS_ARCH})
endif()
install(FILES ${vok_man_pages} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/vokpack.bash
  DESTINATION share/bash-completion/completions RENAME vokpack)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vok)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION share/doc/vok OPTIONAL)

# An installed tree and the package: run from the release build only. The
# sanitizer build's module is too large to sit in front of an archive, and
# installing it would only repeat what the release build shows.
if(VOK_TESTS AND NOT VOK_SANITIZE)
  foreach(script install_tree install_deb completion)
    add_test(NAME ${script}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/${script}_test.sh
              ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(${script} PROPERTIES TIMEOUT 300)
  endforeach()
  # Both install into temporary roots from this build; cmake --install
  # rewrites the build's install_manifest.txt each time.
  set_tests_properties(install_tree install_deb PROPERTIES RESOURCE_LOCK vok_install_manifest)
  add_test(NAME make_prefix
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/make_prefix_test.sh ${PROJECT_SOURCE_DIR})
endif()
