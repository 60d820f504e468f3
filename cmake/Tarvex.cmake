# Shared build settings and helpers for every subsystem and test folder.

set(TARVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(TARVEX_WERROR)
  list(APPEND TARVEX_WARNINGS -Werror)
endif()

if(TARVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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

# tv_add_subsystem(NAME SOURCES ... [DEPENDS libs...] [JNI])
function(tv_add_subsystem name)
  cmake_parse_arguments(A "JNI" "" "SOURCES;DEPENDS;INCLUDES" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TARVEX_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
  if(A_JNI)
    target_include_directories(${name} PUBLIC ${TARVEX_JNI_INCLUDES})
  endif()
  target_link_libraries(${name} PUBLIC ${A_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY TARVEX_OBJECT_LIBS ${name})
endfunction()

# tv_add_test(NAME SOURCES ... LIBS ... [LABELS ...]) — a GoogleTest executable
# registered with CTest. Label "nojvm" marks tests that also run under the
# sanitizers; tests that start a JVM carry "jvm".
function(tv_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT A_LIBS)
    set(A_LIBS "")
  endif()
  if(TARVEX_SANITIZE AND NOT "nojvm" IN_LIST A_LABELS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TARVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "${A_ENV}" DISCOVERY_TIMEOUT 60)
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
