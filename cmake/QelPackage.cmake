# The files beside the programs (manual pages, shell completion, Debian
# documents, JSON schemas) and the Debian packages CPack makes of the install:
#   vexl-tools      the SDK tree, the links in bin, the shared library, pages, completion
#   vexl-tools-dev  the headers, the library's link name, pkg-config and CMake files
# scripts/package.sh configures a build for them and runs cpack.

set(VEXL_DEB_RELEASE 1)
set(VEXL_DEB_VERSION ${PROJECT_VERSION}-${VEXL_DEB_RELEASE})
# The date of the entry of packaging/debian/changelog.in, in seconds; the
# manual pages carry it.
set(QEL_RELEASE_EPOCH 1797595200)

add_subdirectory(${PROJECT_SOURCE_DIR}/doc/man ${CMAKE_BINARY_DIR}/doc/man)

install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/vexl-tools
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vexl-library)
# bash-completion loads the file named after the command being completed.
set(completion_link_dir ${CMAKE_BINARY_DIR}/completion-links)
file(MAKE_DIRECTORY ${completion_link_dir})
foreach(tool vexl vexl-boardspec fpga-program)
  file(CREATE_LINK vexl-library ${completion_link_dir}/${tool} SYMBOLIC)
  install(FILES ${completion_link_dir}/${tool} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

# The schemas of the JSON documents the tools print, when the sources hold them.
file(GLOB json_schemas ${PROJECT_SOURCE_DIR}/share/schema/*.schema.json)
if(json_schemas)
  install(FILES ${json_schemas} DESTINATION ${CMAKE_INSTALL_DATADIR}/vexl/schema)
endif()

# Debian's documents of each package: copyright and a compressed changelog.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(component tools dev)
  if(component STREQUAL "tools")
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vexl-tools)
  else()
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vexl-tools-${component})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexl-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vexl tools developers")
set(CPACK_PACKAGE_CONTACT "vexl tools developers <vexl-tools@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEXL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/vexl-tools")
# CPack would ask dpkg for the architecture of this machine, not the target's.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vexl-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS perl)
# The symbols file names the release that brought each of libvexl's
# functions, so dpkg-shlibdeps gives a host the lowest vexl-tools it runs with;
# tests/package/symbols_test.sh holds it to the library's exports.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
                                            ${PROJECT_SOURCE_DIR}/packaging/debian/symbols)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tools of an FPGA SDK for OpenCL
vexl-library packs HDL components into component packages and builds,
lists and unpacks libraries of them; vexl-boardspec validates and queries a
board's board_spec.xml; fpga-program programs the FPGA of a board through
the board's OpenCL runtime, which the board vendor supplies (the libraries
libveltrixcl.so.1, libveltrixhalmmd.so.1 and libnorvane_r12soc32_mmd.so.1);
vexl is the SDK's command front end.

The package also holds libvexl, the C interfaces of the package container,
the HDL component specification reader and the install-tree locator.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME vexl-tools-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vexl-tools (= ${VEXL_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of the vexl tools' C interfaces
Headers, pkg-config file and CMake package configuration of libvexl: the
package container (ELF files holding named sections), the HDL component
specification reader and the SDK install-tree locator.")
include(CPack)
cpack_add_component(tools DISPLAY_NAME "vexl tools")
cpack_add_component(dev DISPLAY_NAME "vexl tools development files" DEPENDS tools)
