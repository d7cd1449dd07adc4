# The recording reader and its exporters: a library of their own, linked by
# ardunctl and by the fuzz target that feeds it hostile recordings. It holds
# the report printer too (its JSON text), which ardunctl takes from here.
add_library(ardunctl_trace STATIC
            ${CMAKE_CURRENT_LIST_DIR}/trace.cpp ${CMAKE_CURRENT_LIST_DIR}/trace_reader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/trace_calls.cpp ${CMAKE_CURRENT_LIST_DIR}/trace_show.cpp
            ${CMAKE_CURRENT_LIST_DIR}/trace_timeline.cpp ${CMAKE_CURRENT_LIST_DIR}/trace_export.cpp
            ${CMAKE_CURRENT_LIST_DIR}/trace_recording.cpp ${CMAKE_CURRENT_LIST_DIR}/trace_out_values.cpp
            ${CMAKE_CURRENT_LIST_DIR}/report.cpp)
target_include_directories(ardunctl_trace PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ardunctl_trace PUBLIC ardun_support)
# The fuzz target (fuzz/fuzz_trace.cpp) follows the reader's coverage.
if(ARDUN_FUZZ)
  target_compile_options(ardunctl_trace PRIVATE -fsanitize=fuzzer-no-link)
endif()
