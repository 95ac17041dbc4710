# Run paths of the installed programs, included after Packaging.cmake.
#
# CMake links a program that has an install rule with its build-tree run
# path padded by empty elements, to leave room for the install-time rewrite
# to the install run path; the loader reads each empty element as the
# working directory.  So the installed programs are linked once, with the
# run path they are installed with (BUILD_WITH_INSTALL_RPATH), and the build
# tree mirrors the install where that path leads: the executables sit one
# level below the build directory as bin/ sits below the prefix, and the
# library is built into <build>/<libdir>.
set(_movra_rp_programs "")
foreach(_t movraebpf_cli)
  if(TARGET ${_t})
    list(APPEND _movra_rp_programs ${_t})
  endif()
endforeach()

set(_movra_rp_libdir "")
if(MOVRAEBPF_BIN_RPATH MATCHES "^\\$ORIGIN/(.*)$")
  set(_movra_rp_rel ${CMAKE_MATCH_1})
  foreach(_t ${_movra_rp_programs})
    get_target_property(_dir ${_t} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT _dir)
      get_target_property(_dir ${_t} BINARY_DIR)
    endif()
    get_filename_component(_lib "${_dir}/${_movra_rp_rel}" ABSOLUTE)
    if(_movra_rp_libdir STREQUAL "")
      set(_movra_rp_libdir ${_lib})
    elseif(NOT _lib STREQUAL _movra_rp_libdir)
      set(_movra_rp_libdir "-")
    endif()
  endforeach()
  string(FIND "${_movra_rp_libdir}/" "${PROJECT_BINARY_DIR}/" _at)
  if(NOT _at EQUAL 0)
    set(_movra_rp_libdir "-")
  endif()
endif()

if(_movra_rp_libdir STREQUAL "" OR _movra_rp_libdir STREQUAL "-")
  # An absolute library directory, or a bindir at another depth: the build
  # tree cannot mirror it.  CMake's own scheme applies.
  message(STATUS "run path ${MOVRAEBPF_BIN_RPATH}: build-tree programs keep CMake's padded run path")
else()
  set_target_properties(movraebpf PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_movra_rp_libdir})
  set_target_properties(${_movra_rp_programs} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()
