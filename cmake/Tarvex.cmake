# Shared build settings and helpers for every subsystem and test folder.

set(TARVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(TARVEX_WERROR)
  list(APPEND TARVEX_WARNINGS -Werror)
endif()
# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own string code for
# `"literal" + std::string&&` (GCC bug 105329); the copies it names cannot
# overlap, so the warning says nothing about our code. Only the Release build
# gets the option: clang-tidy reads the other builds' commands and knows no
# such warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND TARVEX_WARNINGS -Wno-restrict)
endif()

if(TARVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TARVEX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The Java development kit: jni.h at build time, javac/jar for the Java pieces.
if(NOT TARVEX_JAVA_HOME)
  if(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/include/jni.h")
    set(TARVEX_JAVA_HOME "$ENV{JAVA_HOME}")
  else()
    set(TARVEX_JAVA_HOME "/usr/lib/jvm/default-java")
  endif()
endif()
set(TARVEX_JNI_INCLUDES ${TARVEX_JAVA_HOME}/include ${TARVEX_JAVA_HOME}/include/linux)
find_program(TARVEX_JAVAC javac HINTS ${TARVEX_JAVA_HOME}/bin REQUIRED)
find_program(TARVEX_JAR jar HINTS ${TARVEX_JAVA_HOME}/bin REQUIRED)

# Every object library of the driver goes into both shared libraries.
set_property(GLOBAL PROPERTY TARVEX_OBJECT_LIBS "")

# tv_add_subsystem(NAME [SOURCES ...] [DEPENDS libs...] [PUBLIC_DEPENDS libs...] [JNI] [INCLUDES dirs...])
# One folder, one library: an object library, or an interface library when
# the folder has headers only. The folder is the library's interface: it and
# the libraries that name it include its headers as "<folder>/<file>.h" (the
# folder's path under src/, or under the project root outside src/), and no
# other folder of the tree can be reached, so an include against the layers
# fails to compile. For this each library gets a directory of its own in the
# build tree holding one link, to its folder.
#   DEPENDS         the layers below whose headers only this library's
#                   sources include and whose objects it needs. Private: a
#                   library that names this one does not see them. A layer
#                   reached only through a table handed over at registration
#                   is not named.
#   PUBLIC_DEPENDS  the layers below whose headers this library's own headers
#                   include: whoever includes those needs their include roots
#                   too, so these are passed on (scripts/check-layers.py holds
#                   each to a header that needs it). An executable still names
#                   each object library whose objects it links: an object
#                   library brings no other's objects along.
#   JNI             jni.h reachable from this library alone.
#   INCLUDES        further directories for this library alone (generated code).
function(tv_add_subsystem name)
  cmake_parse_arguments(A "JNI" "" "SOURCES;DEPENDS;PUBLIC_DEPENDS;INCLUDES" ${ARGN})
  if(A_SOURCES)
    add_library(${name} OBJECT ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${TARVEX_WARNINGS})
    set(scope PUBLIC)
    set(private PRIVATE)
    set_property(GLOBAL APPEND PROPERTY TARVEX_OBJECT_LIBS ${name})
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
    set(private INTERFACE)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^src/" "" folder "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${name} ${scope} ${root})
  target_link_libraries(${name} ${private} ${A_DEPENDS})
  target_link_libraries(${name} ${scope} ${A_PUBLIC_DEPENDS})
  if(A_JNI)
    target_include_directories(${name} PRIVATE ${TARVEX_JNI_INCLUDES})
  endif()
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
endfunction()

# The layer a test folder tests, as a ctest label besides jvm/nojvm: "unit"
# (tests/unit, one library or a few), "dm" (tests/dm and tests/load: the
# built libraries as a Driver Manager loads them), "e2e" (an application
# through the Driver Manager, a JVM and Derby), "client" (real clients:
# tests/clients, pyodbc, PHP, Perl, the README's examples).
function(tv_layer_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" top "${rel}")
  if(top STREQUAL "unit")
    set(${out} unit PARENT_SCOPE)
  elseif(top STREQUAL "dm" OR top STREQUAL "load")
    set(${out} dm PARENT_SCOPE)
  elseif(top STREQUAL "clients" OR top STREQUAL "readme")
    set(${out} client PARENT_SCOPE)
  else()
    set(${out} e2e PARENT_SCOPE)
  endif()
endfunction()

# tv_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [JNI] [OWN_PROCESS ...])
# — a GoogleTest executable registered with CTest. Label "nojvm" marks tests
# that also run under the sanitizers; tests that start a JVM carry "jvm";
# each also carries its layer's label (tv_layer_label).
# LIBS lists every object library whose objects the test needs (an object
# library brings no other's objects along); JNI for tests that include the
# agent's records.
# A "nojvm" test is one CTest test per GoogleTest test. The tests of a "jvm"
# executable share a process per suite and library, since starting the JVM
# and Derby costs more than most tests (cmake/TvGroupTests.cmake);
# OWN_PROCESS names the source files (or "Suite.Test" patterns with *) whose
# tests need a process of their own. TARVEX_TEST_EACH=1 in ctest's
# environment runs every test in its own process again.
function(tv_add_test name)
  cmake_parse_arguments(A "JNI" "" "SOURCES;LIBS;LABELS;ENV;OWN_PROCESS" ${ARGN})
  if(NOT A_LIBS)
    set(A_LIBS "")
  endif()
  if((TARVEX_SANITIZE OR TARVEX_TSAN) AND NOT "nojvm" IN_LIST A_LABELS)
    return()
  endif()
  tv_layer_label(layer)
  list(APPEND A_LABELS ${layer})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TARVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(A_JNI)
    target_include_directories(${name} PRIVATE ${TARVEX_JNI_INCLUDES})
  endif()
  tv_group_tests(${name} "${A_LABELS}" "${A_ENV}" "${A_OWN_PROCESS}")
endfunction()

# tv_test_timeout(TEST SECONDS) — TEST's CTest time limit: a guard against a
# hang, never a judge of a slow machine, so SECONDS is generous and
# TARVEX_TEST_TIME_SCALE, as it stands when the build is configured (make
# build, make check and make test configure it), multiplies it.
set(TV_TIME_SCALE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TvTimeScale.cmake)
function(tv_test_timeout test seconds)
  include(${TV_TIME_SCALE_SCRIPT})
  math(EXPR limit "${seconds} * ${tv_time_scale}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
endfunction()

# Registers the tests of an executable through cmake/TvGroupTests.cmake,
# which lists them after each build; for a "jvm" executable the CTest file
# picks the grouped or the one-per-process registrations when ctest reads it.
set(TV_GROUP_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TvGroupTests.cmake)
function(tv_group_tests name labels env own)
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(args ${dir}/${name}_group_args.cmake)
  file(GENERATE OUTPUT ${args} CONTENT
"set(TEST_EXECUTABLE [==[$<TARGET_FILE:${name}>]==])
set(TEST_NAME [==[${name}]==])
set(OUT_DIR [==[${dir}]==])
set(LABELS [==[${labels}]==])
set(ENV [==[${env}]==])
set(OWN_PROCESS [==[${own}]==])
set(MAX_GROUP 12)
")
  add_custom_command(OUTPUT ${dir}/${name}_grouped.cmake ${dir}/${name}_each.cmake
    COMMAND ${CMAKE_COMMAND} -D TV_GROUP_ARGS=${args} -P ${TV_GROUP_TESTS_SCRIPT}
    DEPENDS ${name} ${args} ${TV_GROUP_TESTS_SCRIPT}
    VERBATIM)
  add_custom_target(${name}_ctest ALL DEPENDS ${dir}/${name}_grouped.cmake ${dir}/${name}_each.cmake)
  set(include ${dir}/${name}_include.cmake)
  file(WRITE ${include}
"include(${TV_TIME_SCALE_SCRIPT})
if(\"\$ENV{TARVEX_TEST_EACH}\" STREQUAL \"1\")
  set(tv_tests ${dir}/${name}_each.cmake)
else()
  set(tv_tests ${dir}/${name}_grouped.cmake)
endif()
if(EXISTS \${tv_tests})
  include(\${tv_tests})
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# tv_add_fuzzer(NAME SOURCES ... LIBS ... [INCLUDES ...]) — a libFuzzer
# target under ASan and UBSan (clang only, outside the default build). The
# target `fuzzers` builds them all; `make fuzz` builds and runs them.
function(tv_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/tests ${A_INCLUDES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

find_package(Threads REQUIRED)
