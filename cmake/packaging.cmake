# Debian packages of the media library and its tools (cpack -G DEB in the native build):
# libvx7media1 (the shared library), libvx7media-dev (headers, archive, pkg-config and
# CMake files) and vx7media-tools (the tools and their manual pages). Their dependencies
# come from dpkg-shlibdeps, i.e. from what the binaries really link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vx7media)
set(CPACK_PACKAGE_VENDOR vx7)
set(CPACK_PACKAGE_CONTACT "vx7 developers <vx7@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ASF demuxer, QuickTime/MP4 movie parser and media probe")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libvx7media${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# A shlibs file for packages that link the library, and ldconfig's trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "ASF and QuickTime/MP4 parsing library with a media probe
 A callback-driven C library: an ASF demuxer, a QuickTime/MP4 movie parser and
 a media probe that says why a file would not play. This package holds the
 shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvx7media-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvx7media${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "ASF and QuickTime/MP4 parsing library - development files
 Headers (include/vx7media), the static archive, the pkg-config modules
 vx7media and vx7media-static and the CMake package vx7media.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vx7media-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "ASF and QuickTime/MP4 inspection tools
 asfinfo, movieinfo and mediaprobe print what the parsers read from a file, and
 why the player would not open it, as JSON.")

include(CPack)
