# Build rules for HDL component packages and libraries, run with the installed
# vexl-library:
#
#   vexl_add_component_package(<target> SPEC <spec.xml> [OUTPUT <file>])
#   vexl_add_library(<target> NAME <name> VENDOR <vendor> VERSION <version>
#                    [OUTPUT <file>] PACKAGES <target or file>...)
#
# Each rule has vexl-library write a depfile (-MF) that CMake reads (DEPFILE),
# so a build reruns a rule only when a file it read has changed. Every path
# handed to the tool is absolute: the depfile then names its target and
# prerequisites the same way for the Ninja and the Makefile generators, which
# read relative names from different folders. A rule makes its output's
# folder first, which the Makefile generators leave to the command.

# The Makefile generators read DEPFILE from CMake 3.20 on.
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "The Vexl CMake functions need CMake 3.20 or later (DEPFILE with every generator)")
endif()

function(_vexl_reject_unparsed function_name)
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function_name}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword IN LISTS ARGN)
    if(NOT arg_${keyword})
      message(FATAL_ERROR "${function_name}: ${keyword} is required")
    endif()
  endforeach()
endfunction()

# _vexl_output_path(<variable> <OUTPUT argument> <default name>): the output as
# an absolute path, relative names taken in the current binary folder.
function(_vexl_output_path variable output default_name)
  if(NOT output)
    set(output ${default_name})
  endif()
  get_filename_component(path "${output}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

function(vexl_add_component_package target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SPEC;OUTPUT" "")
  _vexl_reject_unparsed(vexl_add_component_package SPEC)
  get_filename_component(spec "${arg_SPEC}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  _vexl_output_path(output "${arg_OUTPUT}" ${target}.vexo)
  get_filename_component(output_folder "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_folder}"
    COMMAND Vexl::vexl-library hdl-comp-pkg "${spec}" -o "${output}" -MF "${output}.d"
    DEPENDS "${spec}"
    DEPFILE "${output}.d"
    COMMENT "Packing the HDL components of ${arg_SPEC}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_target_properties(${target} PROPERTIES VEXL_PACKAGE_FILE "${output}")
endfunction()

function(vexl_add_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;VENDOR;VERSION;OUTPUT" "PACKAGES")
  _vexl_reject_unparsed(vexl_add_library NAME VENDOR VERSION PACKAGES)
  _vexl_output_path(output "${arg_OUTPUT}" ${arg_NAME}.vexlib)
  set(inputs "")
  set(package_targets "")
  foreach(package IN LISTS arg_PACKAGES)
    if(TARGET ${package})
      get_target_property(file ${package} VEXL_PACKAGE_FILE)
      if(NOT file)
        message(FATAL_ERROR "vexl_add_library: ${package} is not a target of vexl_add_component_package")
      endif()
      list(APPEND package_targets ${package})
    else()
      get_filename_component(file "${package}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND inputs "${file}")
  endforeach()
  get_filename_component(output_folder "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_folder}"
    COMMAND Vexl::vexl-library create -name "${arg_NAME}" -vendor "${arg_VENDOR}" -version "${arg_VERSION}"
            -o "${output}" -MF "${output}.d" ${inputs}
    DEPENDS ${inputs} ${package_targets}
    DEPFILE "${output}.d"
    COMMENT "Making the library ${arg_NAME}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
