# Run by cpack between installing the packages' files and packing them: static archives
# keep their symbols but lose their debug information (the shared library's and the tools'
# go to the debug packages; an archive's has no such place), as Debian strips them.
find_program(objcopy_program objcopy REQUIRED)
file(GLOB_RECURSE archives LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${objcopy_program} --strip-debug --remove-section=.comment
                          --enable-deterministic-archives "${archive}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
