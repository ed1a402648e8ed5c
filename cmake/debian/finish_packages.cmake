# Run by cpack after it has built the packages: what Debian's own tools do and cpack does
# not, done with dpkg-deb on the packages cpack made.
# - cpack gives a package that installs a library under /usr/lib a postinst and a postrm
#   that run ldconfig, and has no switch against it. Debian leaves that to the ldconfig
#   trigger, which the library's package declares in its triggers file, so the two scripts
#   are taken out again (a script that does anything else stays).
# - cpack's debug packages list their files in md5sums by the path of its staging folder,
#   and have no /usr/share/doc: the sums are made anew, the .debug files are not
#   executable, and /usr/share/doc/<package>-dbgsym links to the described package's
#   folder (its copyright and changelog), as debhelper makes them.
set(ldconfig_script "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n$")

function(without_ldconfig_scripts tree name changed)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      if(text MATCHES "${ldconfig_script}")
        file(REMOVE "${path}")
        set(${changed} TRUE PARENT_SCOPE)
      else()
        message(WARNING "${name}: ${script} does more than run ldconfig; left in")
      endif()
    endif()
  endforeach()
endfunction()

function(finish_debug_package tree described)
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false "${tree}/usr/lib/debug/*.debug")
  file(CHMOD ${debug_files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK ${described} "${tree}/usr/share/doc/${described}-dbgsym" SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(tree "${package}.tree")
  set(changed FALSE)
  if(name MATCHES "^${CPACK_DEBIAN_LIB_PACKAGE_NAME}_.*\\.deb$")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    without_ldconfig_scripts("${tree}" "${name}" changed)
  elseif(name MATCHES "^(.+)-dbgsym_.*\\.ddeb$")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    finish_debug_package("${tree}" "${CMAKE_MATCH_1}")
    set(changed TRUE)
  endif()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
