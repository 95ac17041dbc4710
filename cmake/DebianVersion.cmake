# The packages' version and maintainer, for the packaging and its tests.
set(MOVRAEBPF_PACKAGE_MAINTAINER "The libmovraebpf developers <movraebpf@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(MOVRAEBPF_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages")
set(MOVRAEBPF_DEBIAN_VERSION "${PROJECT_VERSION}-${MOVRAEBPF_DEBIAN_REVISION}")
