# Compiles one host source against include/ardun_drv.h, as the host's own
# build would, and checks the outcome:
#
#   cmake -DCOMPILER=cc -DLANGUAGE="-x;c;-std=c11" -DINCLUDE=dir -DSOURCE=file
#         [-DDEFINE=NAME] -DEXPECT=compiles|fails-on-the-setters -P compile_host.cmake
#
# "fails-on-the-setters" holds only when the compiler refuses the source and
# names both frequency-cap setters, so that a failure for another reason
# (a missing header, a typo) does not count.
foreach(required COMPILER LANGUAGE INCLUDE SOURCE EXPECT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "compile_host.cmake: ${required} is not set")
  endif()
endforeach()

set(command ${COMPILER} ${LANGUAGE} -Wall -Wextra -Werror -fsyntax-only -I${INCLUDE})
if(DEFINE)
  list(APPEND command -D${DEFINE})
endif()
list(APPEND command ${SOURCE})
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE ";" " " shown "${command}")

if(EXPECT STREQUAL "compiles")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "expected to compile, but it did not:\n${shown}\n${err}")
  endif()
elseif(EXPECT STREQUAL "fails-on-the-setters")
  if(status EQUAL 0)
    message(FATAL_ERROR "expected the compiler to refuse the setters' declarations, but it compiled:\n${shown}")
  endif()
  foreach(name set_gpufreq_max set_cpufreq_max)
    if(NOT err MATCHES "error[^\n]*${name}")
      message(FATAL_ERROR "refused, but not for ${name}:\n${shown}\n${err}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "compile_host.cmake: EXPECT is compiles or fails-on-the-setters, not '${EXPECT}'")
endif()
