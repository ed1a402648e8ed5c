# Debian packages of the media library and its tools (cpack -G DEB in the native build):
# libvx7media1 (the shared library), libvx7media-dev (headers, archive, pkg-config and
# CMake files), vx7media-tools (the tools and their manual pages) and
# gstreamer1.0-vx7media (the GStreamer plugin, where GStreamer's development files were
# found), each with the
# changelog and copyright of cmake/debian, and the debug information of the library, the
# tools and the plugin in their -dbgsym packages. Their dependencies come from
# dpkg-shlibdeps, i.e. from what the binaries really link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vx7media)
set(CPACK_PACKAGE_VENDOR vx7)
set(CPACK_PACKAGE_CONTACT "vx7 developers <devel@vx7.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ASF demuxer, QuickTime/MP4 movie parser and media probe")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(vx7_components lib dev tools)
if(TARGET gstvx7media)
  list(APPEND vx7_components gstreamer)
endif()
set(CPACK_COMPONENTS_ALL ${vx7_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE vx7media)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The binaries carry debug information (the native preset builds with -g): cpack strips
# them and moves it into <package>-dbgsym, found by build-id under /usr/lib/debug.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The static archive loses its debug information; what cpack leaves undone in the
# library's package and the debug packages is done when they are built.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/strip_archives.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/finish_packages.cmake)

if(NOT VX7_RELEASE_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "the newest entry of ${VX7_CHANGELOG} is ${VX7_RELEASE_VERSION}, the project is "
                  "${PROJECT_VERSION}: each release needs its entry at the top")
endif()

# The oldest library that has every exported function: the newest version in the list of
# exports. Programs built against this release ask for at least that one.
set(vx7media_exports ${CMAKE_SOURCE_DIR}/vx7Jumper/vx7media.exports)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vx7media_exports})
file(STRINGS ${vx7media_exports} export_lines REGEX "^[^#]")
set(VX7MEDIA_SHLIBS_VERSION 0)
foreach(line IN LISTS export_lines)
  if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*[ \t]+([0-9]+\\.[0-9]+\\.[0-9]+)[ \t]*$")
    message(FATAL_ERROR "${vx7media_exports}: not a function and its version: '${line}'")
  endif()
  if(CMAKE_MATCH_1 VERSION_GREATER VX7MEDIA_SHLIBS_VERSION)
    set(VX7MEDIA_SHLIBS_VERSION ${CMAKE_MATCH_1})
  endif()
endforeach()

set(lib_package libvx7media${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${lib_package})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(deb_control ${CMAKE_BINARY_DIR}/debian)
file(WRITE ${deb_control}/shlibs
     "libvx7media ${PROJECT_VERSION_MAJOR} ${lib_package} (>= ${VX7MEDIA_SHLIBS_VERSION})\n")
# The shlibs for packages that link the library, and the ldconfig trigger in place of
# maintainer scripts (cmake/debian/finish_packages.cmake takes cpack's out).
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${deb_control}/shlibs ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "ASF and QuickTime/MP4 parsing library with a media probe
 A callback-driven C library: an ASF demuxer, a QuickTime/MP4 movie parser and
 a media probe that says why a file would not play. This package holds the
 shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvx7media-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${lib_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "ASF and QuickTime/MP4 parsing library - development files
 Headers (include/vx7media), the static archive, the pkg-config modules
 vx7media and vx7media-static and the CMake package vx7media.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vx7media-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "ASF and QuickTime/MP4 inspection tools
 asfinfo, movieinfo and mediaprobe print what the parsers read from a file, and
 why the player would not open it, as JSON.")

# The plugin links the shared library, which is no system library while the packages are
# made: dpkg-shlibdeps finds it in the build tree and GStreamer's libraries in the system,
# and the library's package is named here, at least the version built against.
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-vx7media)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${lib_package} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/vx7Jumper)
set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION "GStreamer demuxers over the vx7 media library
 The GStreamer plugin vx7media: vx7moviedemux for QuickTime and ISO movies and
 vx7asfdemux for ASF files (WMA, WMV). Their ranks stay below GStreamer's own
 demuxers; GST_PLUGIN_FEATURE_RANK=vx7moviedemux:257,vx7asfdemux:257 makes
 players choose them.")

# Each package's /usr/share/doc/<package>: the changelog, compressed as Debian wants it,
# and the copyright.
set(changelog_gz ${deb_control}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND ${CMAKE_COMMAND} -E copy ${VX7_CHANGELOG} ${deb_control}/changelog
                   COMMAND gzip -9nf ${deb_control}/changelog
                   DEPENDS ${VX7_CHANGELOG} VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog_gz})
foreach(component IN LISTS vx7_components)
  string(TOUPPER ${component} upper)
  install(FILES ${changelog_gz} ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component})
endforeach()

include(CPack)
