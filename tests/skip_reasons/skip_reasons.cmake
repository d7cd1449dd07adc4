# Run by CTest after the tests (CTEST_CUSTOM_POST_TEST in the build tree's
# CTestCustom.cmake): lists each skipped test of the run with the reason its
# GTEST_SKIP gave, which CTest itself does not show.
#   cmake -DLOG=<build>/Testing/Temporary/LastTest.log -P skip_reasons.cmake
# It never fails: a missing log (no test ran) lists nothing. While the
# post-test command runs, CTest is still writing the run's log as LOG.tmp
# (LOG is the run before).

if(EXISTS "${LOG}.tmp")
  set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines ENCODING UTF-8)
set(name "")
set(reason "")
set(collecting FALSE)
set(report "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    set(reason "")
    set(collecting FALSE)
  elseif(line MATCHES ": Skipped$")
    set(collecting TRUE)
  elseif(line MATCHES "^\\[  SKIPPED \\] ")
    if(collecting AND NOT name STREQUAL "")
      string(STRIP "${reason}" reason)
      if(reason STREQUAL "")
        set(reason "(no reason given)")
      endif()
      string(APPEND report "  ${name}: ${reason}\n")
      set(name "")
    endif()
    set(collecting FALSE)
  elseif(collecting AND NOT line MATCHES "^skipped in the sandbox \\(reason above\\)$")
    # A sandboxed child's reason, then the calling test's pointer to it.
    string(APPEND reason " ${line}")
  endif()
endforeach()
if(NOT report STREQUAL "")
  # On standard output, where CTest shows what its post-test command prints.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "\nSkipped tests, and why:\n${report}")
endif()
