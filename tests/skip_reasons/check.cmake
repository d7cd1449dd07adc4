# The skip-reason listing over a log of four tests: one passed, two skipped
# (one directly, one in a sandboxed child, over two lines), and one that
# failed after a skipped part, which is not a skipped test.
#   cmake -DSCRIPT=skip_reasons.cmake -DLOG=last_test.log -P check.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DLOG=${LOG} -P ${SCRIPT} RESULT_VARIABLE result
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors)
set(expected "\nSkipped tests, and why:\n"
             "  Kernel.NeedsRoot: needs root: swapon, loop devices and zram are root's\n"
             "  Sandboxed.NoLoopDevice: needs a loop device: no loop devices here "
             "(/dev/loop-control): No such file or directory\n\n")
string(JOIN "" expected ${expected})
if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR NOT listed STREQUAL expected)
  message(FATAL_ERROR "exit ${result}, errors \"${errors}\"\nlisted:\n[${listed}]\nexpected:\n[${expected}]")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DLOG=${LOG}.missing -P ${SCRIPT} RESULT_VARIABLE result
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT listed STREQUAL "" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "without a log: exit ${result}, \"${listed}\" \"${errors}\"")
endif()
