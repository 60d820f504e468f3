# Sets tv_time_scale: TARVEX_TEST_TIME_SCALE (tests/fixtures/time_budget.h)
# rounded up to a whole number, at least 1 and at most 1000, for the CTest
# time limits, which are whole seconds. Included where the limits are set:
# by the tests' CMake files when the build is configured, and by the CTest
# files of the GoogleTest executables each time ctest reads them.
set(tv_time_scale 1)
if("$ENV{TARVEX_TEST_TIME_SCALE}" MATCHES "^0*([0-9]+)(\\.([0-9]*))?$")
  set(tv_time_scale "${CMAKE_MATCH_1}")
  if(CMAKE_MATCH_3 MATCHES "[1-9]")
    math(EXPR tv_time_scale "${tv_time_scale} + 1")
  endif()
  if(tv_time_scale LESS 1)
    set(tv_time_scale 1)
  elseif(tv_time_scale GREATER 1000)
    set(tv_time_scale 1000)
  endif()
endif()
