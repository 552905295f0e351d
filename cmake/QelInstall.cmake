# `cmake --install <build> --prefix <root>` lays out the SDK tree that the
# front end's locator expects:
#   <root>/bin/vexl                   the front end (the wrapper directory)
#   <root>/<arch>/bin/                vexl-library, vexl-boardspec
#   <root>/<arch>/lib/
#   <root>/host/<arch>/bin/           fpga-program
#   <root>/host/<arch>/lib/           the board runtime layer
#   <root>/share/lib/perl/qel/        the SDK scripts (vexl.pl)
# <arch> is the locator's name for the target processor.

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
  install(TARGETS vexl RUNTIME DESTINATION bin)
endif()
foreach(tool vexl-library vexl-boardspec)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${QEL_SDK_ARCH}/bin)
  endif()
endforeach()
if(TARGET fpga-program)
  install(TARGETS fpga-program RUNTIME DESTINATION host/${QEL_SDK_ARCH}/bin)
endif()
if(TARGET qel_emu_runtime)
  install(TARGETS qel_emu_runtime LIBRARY DESTINATION host/${QEL_SDK_ARCH}/lib)
endif()

# The front end requires these directories even when they hold nothing.
install(DIRECTORY DESTINATION ${QEL_SDK_ARCH}/bin)
install(DIRECTORY DESTINATION ${QEL_SDK_ARCH}/lib)
install(DIRECTORY DESTINATION host/${QEL_SDK_ARCH}/lib)
install(FILES ${PROJECT_SOURCE_DIR}/share/lib/perl/qel/vexl.pl DESTINATION share/lib/perl/qel)
install(FILES ${PROJECT_SOURCE_DIR}/share/schema/boardspec.schema.json
              ${PROJECT_SOURCE_DIR}/share/schema/library-list.schema.json
        DESTINATION share/schema)
