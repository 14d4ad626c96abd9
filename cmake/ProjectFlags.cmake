# Results of the foundation, the vector library and the FFT are defined one IEEE
# operation at a time, so contraction into fused multiply-add is switched off
# everywhere, and neither -ffast-math nor -march=native is ever used.
add_compile_options(-ffp-contract=off -Wall -Wextra)

option(SORVI_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SORVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every direct subdirectory of `dir` that has a CMakeLists.txt.
function(sorvi_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# sorvi_add_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable
# registered with CTest test by test.
function(sorvi_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # The sanitizers slow the longest transform round trips from seconds to
  # several minutes; on a busy machine they would hit the normal bound.
  if(SORVI_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()

# Sets <out> to TRUE when the system interpreter (/usr/bin/python3, the one the
# Python tools run with) imports every module named after it.
function(sorvi_system_python_has out)
  find_program(SORVI_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT SORVI_SYSTEM_PYTHON)
    return()
  endif()
  list(JOIN ARGN ", " modules)
  execute_process(COMMAND ${SORVI_SYSTEM_PYTHON} -c "import ${modules}"
                  RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(NOT missing)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()
