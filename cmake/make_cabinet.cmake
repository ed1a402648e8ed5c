# make_cabinet(OUTPUT FILES NAME=SOURCE... DEPENDS ...): a cabinet file made with Debian's
# gcab (package/make-cabinet), each file under its name in the cabinet.
find_program(GCAB_PROGRAM gcab REQUIRED)
function(make_cabinet output)
  cmake_parse_arguments(CAB "" "" "FILES;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_SOURCE_DIR}/package/make-cabinet ${output} ${CAB_FILES}
    DEPENDS ${CMAKE_SOURCE_DIR}/package/make-cabinet ${CAB_DEPENDS}
    VERBATIM)
endfunction()
