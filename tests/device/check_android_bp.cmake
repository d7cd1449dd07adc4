# Checks of the device build's Android.bp, run by CTest:
#   cmake -DCHECK=format  -DANDROID_BP=... -DBPFMT=... -P check_android_bp.cmake
#   cmake -DCHECK=sources -DANDROID_BP=... -DSOURCE_LIST=... -P check_android_bp.cmake
# "format": bpfmt would leave the file as it is. "sources": the srcs of
# libardun_drv are exactly the library's sources in the CMake build (whose
# property back-end is replaced by the platform tree's, libcutils).

if(CHECK STREQUAL "format")
  if(NOT BPFMT)
    message(FATAL_ERROR "bpfmt not found: install blueprint-tools")
  endif()
  execute_process(COMMAND ${BPFMT} -d ${ANDROID_BP} RESULT_VARIABLE result
                  OUTPUT_VARIABLE diff ERROR_VARIABLE diff)
  if(NOT result EQUAL 0 OR NOT diff STREQUAL "")
    message(FATAL_ERROR "Android.bp is not as bpfmt formats it:\n${diff}")
  endif()
  return()
endif()

if(NOT CHECK STREQUAL "sources")
  message(FATAL_ERROR "CHECK must be format or sources")
endif()

file(READ ${ANDROID_BP} blueprint)
string(FIND "${blueprint}" "name: \"libardun_drv\"" module)
if(module EQUAL -1)
  message(FATAL_ERROR "Android.bp has no module named libardun_drv")
endif()
string(SUBSTRING "${blueprint}" ${module} -1 blueprint)
if(NOT blueprint MATCHES "\n    srcs: \\[([^]]*)\\]")
  message(FATAL_ERROR "libardun_drv in Android.bp lists no srcs")
endif()
string(REGEX MATCHALL "\"[^\"]+\"" listed "${CMAKE_MATCH_1}")
list(TRANSFORM listed REPLACE "\"" "")

file(STRINGS ${SOURCE_LIST} built)
list(TRANSFORM built REPLACE "/frame/property_backend_[a-z]+\\.cpp$" "/frame/property_backend_cutils.cpp")

set(missing ${built})
set(extra ${listed})
if(listed)
  list(REMOVE_ITEM missing ${listed})
endif()
if(built)
  list(REMOVE_ITEM extra ${built})
endif()
list(LENGTH listed listed_count)
list(REMOVE_DUPLICATES listed)
list(LENGTH listed unique_count)
set(problems "")
if(missing)
  string(APPEND problems "  built by CMake, missing from Android.bp: ${missing}\n")
endif()
if(extra)
  string(APPEND problems "  in Android.bp, not a library source in CMake: ${extra}\n")
endif()
if(NOT listed_count EQUAL unique_count)
  string(APPEND problems "  Android.bp lists a source twice\n")
endif()
if(problems)
  message(FATAL_ERROR "Android.bp and the CMake build disagree on the library's sources:\n${problems}")
endif()
list(LENGTH built count)
message(STATUS "Android.bp lists the ${count} library sources")
