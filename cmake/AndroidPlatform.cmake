# The platform libraries the driver links: the Android log library (real
# one from Debian on the host, the NDK's on a device) and the property calls.
if(ANDROID)
  find_library(ANDROID_LOG_LIBRARY log REQUIRED)
  add_library(android_log INTERFACE)
  target_link_libraries(android_log INTERFACE ${ANDROID_LOG_LIBRARY})
else()
  # Debian's android-liblog-dev: headers under /usr/include/android, the
  # library outside the loader's search path, without a pkg-config file.
  find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATHS /usr/include/android NO_DEFAULT_PATH)
  find_library(ANDROID_LOG_LIBRARY NAMES log liblog.so.0
               PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH)
  if(NOT ANDROID_LOG_INCLUDE_DIR OR NOT ANDROID_LOG_LIBRARY)
    message(FATAL_ERROR "Android log library not found: install android-liblog-dev")
  endif()
  get_filename_component(ANDROID_LOG_LIBRARY_DIR ${ANDROID_LOG_LIBRARY} DIRECTORY)
  add_library(android_log INTERFACE)
  target_include_directories(android_log SYSTEM INTERFACE ${ANDROID_LOG_INCLUDE_DIR})
  target_link_libraries(android_log INTERFACE ${ANDROID_LOG_LIBRARY})
  # Stand-ins first, so that their libcutils wins over Debian's beside liblog.
  set(ARDUN_PLATFORM_DIR ${CMAKE_BINARY_DIR}/platform)
  set(CMAKE_BUILD_RPATH "${ARDUN_PLATFORM_DIR};${ANDROID_LOG_LIBRARY_DIR}")
endif()
# The loader's calls (dlopen, dlsym): in the C library itself on glibc 2.34
# and later, in libdl on bionic and older glibc. Only a separate libdl is linked.
include(CheckSymbolExists)
check_symbol_exists(dlopen dlfcn.h ARDUN_DLOPEN_IN_LIBC)
if(ARDUN_DLOPEN_IN_LIBC)
  set(ARDUN_DL_LIBRARIES "")
else()
  set(ARDUN_DL_LIBRARIES ${CMAKE_DL_LIBS})
endif()
