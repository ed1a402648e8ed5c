# Installs the Windows build into a scratch folder, then builds sdk_consumer.c against the
# installed header and library alone (as C and as C++) and runs both under the emulator.
# cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE= -DCC= -DCXX= -DEMULATOR= -P check_sdk_layout.cmake
foreach(var BUILD_DIR WORK_DIR SOURCE CC CXX EMULATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/install")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file sdk/include/cecompat.h sdk/lib/libcecompat.a)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "missing from the install: ${file}")
  endif()
endforeach()

foreach(lang c c++)
  if(lang STREQUAL "c")
    set(compiler "${CC}")
  else()
    set(compiler "${CXX}")
  endif()
  set(exe "${WORK_DIR}/consumer-${lang}.exe")
  execute_process(COMMAND "${compiler}" -O2 -static -Wall -Werror -I "${prefix}/sdk/include"
                          -x ${lang} "${SOURCE}" -x none "${prefix}/sdk/lib/libcecompat.a" -o "${exe}"
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the consumer as ${lang} failed:\n${output}${errors}")
  endif()
  execute_process(COMMAND "${EMULATOR}" "${exe}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the consumer built as ${lang} failed (${status}):\n${output}${errors}")
  endif()
  message(STATUS "${lang}: ${output}")
endforeach()
