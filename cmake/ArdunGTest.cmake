# GoogleTest for the test suite: Debian's built libraries on the host; for a
# cross build, Debian's googletest sources (libgtest-dev ships them) compiled
# with the target's toolchain.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(ARDUN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  if(NOT EXISTS ${ARDUN_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found for ${CMAKE_SYSTEM_PROCESSOR}: install libgtest-dev")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ARDUN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
