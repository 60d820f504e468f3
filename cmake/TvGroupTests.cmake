# Run after a test executable is built (cmake -P): lists its tests and
# writes the CTest registrations, two ways (the same for one without the
# "jvm" label, whose tests keep a process each).
#   OUT_DIR/<name>_grouped.cmake  one CTest test per suite and library
#                                 ("Suite.*/tarvexu"): the tests of a
#                                 group share one process, so one JVM and one
#                                 Derby boot serve them all;
#   OUT_DIR/<name>_each.cmake     one CTest test per test, each its own
#                                 process (TARVEX_TEST_EACH=1 at ctest time).
# Tests whose source file or full name OWN_PROCESS names (a file name, or a
# pattern with * over "Suite.Test") keep a process of their own in both:
# those that start the JVM a way of their own, fork children, or set the
# environment the JVM starts from.
# TV_GROUP_ARGS names the file tv_group_tests wrote, which sets
# TEST_EXECUTABLE, TEST_NAME, OUT_DIR, LABELS, ENV, OWN_PROCESS and MAX_GROUP
# (tests per group at most; a larger suite is cut in parts).
cmake_minimum_required(VERSION 3.19)
include("${TV_GROUP_ARGS}")

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${OUT_DIR}/${TEST_NAME}_list.json"
  OUTPUT_QUIET
  RESULT_VARIABLE rc
  TIMEOUT 600)
if(NOT rc EQUAL 0 OR NOT EXISTS "${OUT_DIR}/${TEST_NAME}_list.json")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${rc}")
endif()
file(READ "${OUT_DIR}/${TEST_NAME}_list.json" json)

# OWN_PROCESS entries as regular expressions over a file's base name or a
# test's full name.
set(own_files "")
set(own_names "")
foreach(entry IN LISTS OWN_PROCESS)
  if(entry MATCHES "\\.(cpp|cc)$")
    list(APPEND own_files "${entry}")
  else()
    string(REGEX REPLACE "([.+^$()|[\\]])" "\\\\\\1" re "${entry}")
    string(REPLACE "*" ".*" re "${re}")
    list(APPEND own_names "^${re}$")
  endif()
endforeach()

# The bracket quoting that keeps a name as it is in the generated script.
function(tv_quote out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

# A list as one quoted argument of the generated script.
function(tv_quote_list out list)
  string(REPLACE "\\" "\\\\" list "${list}")
  string(REPLACE "\"" "\\\"" list "${list}")
  string(REPLACE "$" "\\$" list "${list}")
  set(${out} "\"${list}\"" PARENT_SCOPE)
endfunction()

set(props_common "")
if(LABELS)
  tv_quote_list(l "${LABELS}")
  string(APPEND props_common " LABELS ${l}")
endif()
if(ENV)
  tv_quote_list(e "${ENV}")
  string(APPEND props_common " ENVIRONMENT ${e}")
endif()

# A test alone: 10 minutes; one that starts a JVM (a process of its own
# because it runs long, forks or starts the JVM its own way) half an hour,
# above the longest watchdog a test sets.
set(alone_limit 600)
if("jvm" IN_LIST LABELS)
  set(alone_limit 1800)
endif()

set(each "")
set(grouped "")
set(groups "")
string(JSON nsuites LENGTH "${json}" testsuites)
math(EXPR last_suite "${nsuites} - 1")
foreach(i RANGE ${last_suite})
  string(JSON suite_json GET "${json}" testsuites ${i})
  string(JSON suite GET "${suite_json}" name)
  string(JSON ntests LENGTH "${suite_json}" testsuite)
  math(EXPR last_test "${ntests} - 1")
  foreach(j RANGE ${last_test})
    string(JSON test_json GET "${suite_json}" testsuite ${j})
    string(JSON test GET "${test_json}" name)
    string(JSON file GET "${test_json}" file)
    get_filename_component(file "${file}" NAME)
    set(full "${suite}.${test}")
    tv_quote(qfull "${full}")
    if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    tv_quote(qfilter "--gtest_filter=${full}")
    # The time limits are scaled when ctest reads the file (tv_time_scale,
    # cmake/TvTimeScale.cmake).
    string(CONCAT alone "add_test(${qfull} \"${TEST_EXECUTABLE}\" ${qfilter})\n"
           "math(EXPR tv_limit \"${alone_limit} * \${tv_time_scale}\")\n"
           "set_tests_properties(${qfull} PROPERTIES${props_common} TIMEOUT \${tv_limit} "
           "SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n")
    string(APPEND each "${alone}")
    set(own FALSE)
    if(file IN_LIST own_files)
      set(own TRUE)
    endif()
    foreach(re IN LISTS own_names)
      if(full MATCHES "${re}")
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      string(APPEND grouped "${alone}")
      continue()
    endif()
    # A parameterised test's name ends in "/<parameter>": the group is the
    # suite with the parameter's first word (up to "_"), which names the
    # library where the suite runs with both ("tarvexu_keyset"), so that one
    # process loads one library.
    set(param "")
    if(test MATCHES "/([^/_]*)[^/]*$")
      set(param "/${CMAKE_MATCH_1}")
    endif()
    set(key "${suite}.*${param}")
    string(MD5 id "${key}")
    if(NOT id IN_LIST groups)
      list(APPEND groups ${id})
      set(group_${id}_key "${key}")
      set(group_${id}_tests "")
    endif()
    list(APPEND group_${id}_tests "${full}")
  endforeach()
endforeach()
if(NOT MAX_GROUP)
  set(MAX_GROUP 1000000)
endif()
foreach(id IN LISTS groups)
  set(key "${group_${id}_key}")
  set(tests "${group_${id}_tests}")
  list(LENGTH tests n)
  # Parts of at most MAX_GROUP tests, as even as they can be.
  math(EXPR parts "(${n} + ${MAX_GROUP} - 1) / ${MAX_GROUP}")
  math(EXPR per "(${n} + ${parts} - 1) / ${parts}")
  set(start 0)
  set(part 1)
  while(start LESS n)
    list(SUBLIST tests ${start} ${per} slice)
    list(LENGTH slice taken)
    set(name "${key}")
    if(parts GREATER 1)
      set(name "${key} (${part}/${parts})")
    endif()
    string(REPLACE ";" ":" filter "${slice}")
    tv_quote(qname "${name}")
    tv_quote(qfilter "--gtest_filter=${filter}")
    # The 600 s a test alone gets, and a minute more for each further test,
    # time enough on a busy machine; the cost
    # puts the longest groups first in a parallel run.
    math(EXPR timeout "540 + 60 * ${taken}")
    string(APPEND grouped "add_test(${qname} \"${TEST_EXECUTABLE}\" ${qfilter})\n"
           "math(EXPR tv_limit \"${timeout} * \${tv_time_scale}\")\n"
           "set_tests_properties(${qname} PROPERTIES${props_common} TIMEOUT \${tv_limit} COST ${taken})\n")
    math(EXPR start "${start} + ${per}")
    math(EXPR part "${part} + 1")
  endwhile()
endforeach()

# Tests that start no JVM keep a process each.
if(NOT "jvm" IN_LIST LABELS)
  set(grouped "${each}")
endif()
file(WRITE "${OUT_DIR}/${TEST_NAME}_each.cmake" "${each}")
file(WRITE "${OUT_DIR}/${TEST_NAME}_grouped.cmake" "${grouped}")
