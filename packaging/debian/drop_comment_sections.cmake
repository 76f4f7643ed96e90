# Run by CPack on the staged files before it packs them: removes the .comment sections (the
# compilers' version notes) from the installed programs, which stripping keeps.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
if(NOT programs)
  message(FATAL_ERROR "no programs staged under ${CPACK_TEMPORARY_DIRECTORY}/usr/bin")
endif()
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_TALVANE_OBJCOPY} --remove-section=.comment ${program}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy could not drop the .comment section of ${program}")
  endif()
endforeach()
