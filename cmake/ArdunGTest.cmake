# GoogleTest for the test suite: Debian's built libraries on the host; for a
# cross build or a libc++ build (Debian's are built for the host against
# libstdc++), Debian's googletest sources (libgtest-dev ships them) compiled
# with the build's own toolchain and C++ library.
if(NOT ARDUN_LIBCXX)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  set(ARDUN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross and libc++ builds")
  if(NOT EXISTS ${ARDUN_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ARDUN_GTEST_SOURCE_DIR}: install libgtest-dev")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ARDUN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
