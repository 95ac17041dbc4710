# Where the install puts what, computed once before any target is defined,
# since the command-line host compiles in where its demo object lies.

# Debian's multiarch library directory under any prefix, as the loader and
# pkg-config on Debian search lib/<triplet> below /usr and /usr/local alike.
# GNUInstallDirs picks it only for /usr, and the package is built from a tree
# configured for /usr/local as often as not.  An explicit
# CMAKE_INSTALL_LIBDIR other than "lib" wins.
set(MOVRAEBPF_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(MOVRAEBPF_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(MOVRAEBPF_INSTALL_CMAKEDIR ${MOVRAEBPF_INSTALL_LIBDIR}/cmake/movraebpf)

# BPF objects are built for one architecture, so the demo object lives
# under the architecture's library directory, not under share/.
set(MOVRAEBPF_INSTALL_DEMODIR ${MOVRAEBPF_INSTALL_LIBDIR}/movraebpf)

# Each package's own documentation directory: share/doc/<package>.
set(MOVRAEBPF_INSTALL_DOCROOT ${CMAKE_INSTALL_DATAROOTDIR}/doc)

# movra_install_path_from_bindir(<var> <dir>): <dir> relative to the
# installed bindir, for programs that find their files from their own
# location (absolute when either is absolute).
function(movra_install_path_from_bindir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  elseif(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH _rel /p/${CMAKE_INSTALL_BINDIR} /p/${dir})
    set(${var} "${_rel}" PARENT_SCOPE)
  endif()
endfunction()
