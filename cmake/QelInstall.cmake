# `cmake --install <build> --prefix <root>` lays out the SDK tree that the
# front end's locator expects:
#   <root>/bin/vexl                   the front end (the wrapper directory)
#   <root>/<arch>/bin/                vexl-library, vexl-boardspec
#   <root>/<arch>/lib/                vexl-signature.so, the module vexl-library loads to sign and check signatures
#   <root>/host/<arch>/bin/           fpga-program
#   <root>/host/<arch>/lib/           empty; a board may keep its OpenCL runtime here
#   <root>/share/lib/perl/qel/        the SDK scripts (vexl.pl)
# <arch> is the locator's name for the target processor.
# VEXL_SDK_INSTALL_DIR puts the tree in a folder below the prefix instead (the
# Debian package uses lib/vexl under /usr) and links the programs into bin.
set(VEXL_SDK_INSTALL_DIR "" CACHE STRING "Folder of the SDK tree below the install prefix (empty: the prefix itself)")
if(VEXL_SDK_INSTALL_DIR)
  set(sdk_root "${VEXL_SDK_INSTALL_DIR}/")
else()
  set(sdk_root "")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QEL_SDK_ARCH linux64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^ppc64le$")
  set(QEL_SDK_ARCH ppc64le)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^ppc64$")
  set(QEL_SDK_ARCH ppc64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armhf|armv7l|armv7-a|armv7)$")
  set(QEL_SDK_ARCH arm32)
else()
  # The locator maps every other machine name, aarch64 included, to linux64.
  set(QEL_SDK_ARCH linux64)
endif()

if(TARGET vexl)
  install(TARGETS vexl RUNTIME DESTINATION ${sdk_root}bin)
endif()
# The CMake package Vexl imports these two as Vexl::vexl-library and
# Vexl::vexl-boardspec, for the build rules of VexlFunctions.cmake.
foreach(tool vexl-library vexl-boardspec)
  if(TARGET ${tool})
    install(TARGETS ${tool} EXPORT VexlTargets RUNTIME DESTINATION ${sdk_root}${QEL_SDK_ARCH}/bin)
  endif()
endforeach()
# vexl-library loads it from ../lib beside its own folder.
if(TARGET vexl-signature)
  install(TARGETS vexl-signature LIBRARY DESTINATION ${sdk_root}${QEL_SDK_ARCH}/lib)
endif()
if(TARGET fpga-program)
  install(TARGETS fpga-program RUNTIME DESTINATION ${sdk_root}host/${QEL_SDK_ARCH}/bin)
endif()

# The front end requires these directories even when they hold nothing.
install(DIRECTORY DESTINATION ${sdk_root}${QEL_SDK_ARCH}/bin)
install(DIRECTORY DESTINATION ${sdk_root}${QEL_SDK_ARCH}/lib)
install(DIRECTORY DESTINATION ${sdk_root}host/${QEL_SDK_ARCH}/lib)
# The script answers --version with the version of the tools it ships with.
configure_file(${PROJECT_SOURCE_DIR}/share/lib/perl/qel/vexl.pl ${CMAKE_BINARY_DIR}/share/lib/perl/qel/vexl.pl @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/lib/perl/qel/vexl.pl DESTINATION ${sdk_root}share/lib/perl/qel)

# Relative links, so that the tree can be unpacked under any root.
if(VEXL_SDK_INSTALL_DIR)
  set(link_dir ${CMAKE_BINARY_DIR}/sdk-links)
  file(MAKE_DIRECTORY ${link_dir})
  file(RELATIVE_PATH bin_to_root /${CMAKE_INSTALL_BINDIR} /${VEXL_SDK_INSTALL_DIR})
  foreach(tool_path bin/vexl ${QEL_SDK_ARCH}/bin/vexl-library ${QEL_SDK_ARCH}/bin/vexl-boardspec
                    host/${QEL_SDK_ARCH}/bin/fpga-program)
    get_filename_component(tool ${tool_path} NAME)
    file(CREATE_LINK ${bin_to_root}/${tool_path} ${link_dir}/${tool} SYMBOLIC)
    install(FILES ${link_dir}/${tool} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()

# The schemas of the two XML formats, for editors and xmllint.
install(FILES ${PROJECT_SOURCE_DIR}/share/schema/xml/board_spec.xsd ${PROJECT_SOURCE_DIR}/share/schema/xml/hdl_component.xsd
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vexl/schema/xml)
