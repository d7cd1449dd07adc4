# How the CMake build compiles and links libardun_drv, as the device build's
# Android.bp must say it too (tests/device/check_android_bp.cmake). One fact a
# line, "name: value...", with the options as the compiler takes them. Only the
# library's own settings are written, not those of a build configuration
# (sanitizers, libc++, optimisation), which Android.bp does not carry.
function(write_library_build_facts output)
  get_target_property(definitions ardun_objects COMPILE_DEFINITIONS)
  list(TRANSFORM definitions PREPEND -D)
  set(compile ${ARDUN_WARNING_OPTIONS} ${definitions} ${ARDUN_LIBRARY_OPTIONS} -std=c++${CMAKE_CXX_STANDARD})
  get_target_property(visibility ardun_objects CXX_VISIBILITY_PRESET)
  if(visibility)
    list(APPEND compile -fvisibility=${visibility})
  endif()
  get_target_property(inlines_hidden ardun_objects VISIBILITY_INLINES_HIDDEN)
  if(inlines_hidden)
    list(APPEND compile -fvisibility-inlines-hidden)
  endif()
  list(SORT compile)
  set(arm64 ${ARDUN_LIBRARY_ARM64_OPTIONS})
  list(SORT arm64)
  file(RELATIVE_PATH version_script ${PROJECT_SOURCE_DIR} ${ARDUN_VERSION_SCRIPT})
  list(JOIN compile " " compile)
  list(JOIN arm64 " " arm64)
  list(JOIN ARDUN_SHARED_LINK_OPTIONS " " link)
  file(CONFIGURE OUTPUT ${output} CONTENT
       "compile: ${compile}\ncompile-arm64: ${arm64}\nlink: ${link}\nversion-script: ${version_script}\n" @ONLY)
endfunction()
