# Runs the foundation's and the engines' test binaries once per kernel cap
# (0 generic, 3 SSE2, 4 SSE3, 5 SSE4.2, 6 AVX) as whole-binary test entries.
# A cap above what the processor offers gives the best level it has.
add_library(test_kernel_cap OBJECT ${CMAKE_CURRENT_LIST_DIR}/kernelcap/ApplyKernelCap.cpp)
target_link_libraries(test_kernel_cap PRIVATE foundation)

foreach(binary IN ITEMS test_foundation test_algorithms test_resample test_chords test_beats test_engine_outputs)
  if(NOT TARGET ${binary})
    continue()
  endif()
  target_link_libraries(${binary} PRIVATE test_kernel_cap)
  foreach(cap IN ITEMS 0 3 4 5 6)
    add_test(NAME ${binary}_kernel_cap_${cap} COMMAND ${binary})
    # A whole binary includes the allocator's impossible-size tests, which the
    # address sanitizer must answer with a failure rather than an abort.
    set_tests_properties(${binary}_kernel_cap_${cap} PROPERTIES
      ENVIRONMENT "SORVI_KERNEL_CAP=${cap};ASAN_OPTIONS=allocator_may_return_null=1"
      LABELS kernel_cap TIMEOUT 900)
  endforeach()
endforeach()

# Level choice and instruction sets on older processors, emulated by Debian's
# qemu-user: each must get its level, and the engines' tests must pass there
# without an illegal instruction. The feature tools run as child processes
# outside the emulator, so their comparisons are left out. (The sanitizers'
# shadow memory does not run under the emulator.)
find_program(SORVI_QEMU_X86_64 qemu-x86_64)
if(SORVI_QEMU_X86_64 AND NOT SORVI_SANITIZE)
  foreach(cpu_level IN ITEMS SandyBridge:6 Westmere:5 Penryn:4 qemu64:4)
    string(REPLACE ":" ";" cpu_level ${cpu_level})
    list(GET cpu_level 0 cpu)
    list(GET cpu_level 1 level)
    foreach(binary IN ITEMS test_foundation test_chords test_beats)
      if(NOT TARGET ${binary})
        continue()
      endif()
      add_test(NAME ${binary}_emulated_${cpu}
        COMMAND ${SORVI_QEMU_X86_64} -cpu ${cpu} $<TARGET_FILE:${binary}> --gtest_filter=-*FeaturesTool*)
      set_tests_properties(${binary}_emulated_${cpu} PROPERTIES
        ENVIRONMENT "SORVI_EXPECTED_KERNEL_LEVEL=${level}" LABELS emulated TIMEOUT 900)
    endforeach()
  endforeach()
endif()
