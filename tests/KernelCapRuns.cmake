# Runs the foundation's and the engines' test binaries once per kernel cap
# (0 generic, 3 SSE2, 4 SSE3, 5 SSE4.2, 6 AVX) as whole-binary test entries.
# A cap above what the processor offers gives the best level it has.
add_library(test_kernel_cap OBJECT ${CMAKE_CURRENT_LIST_DIR}/kernelcap/ApplyKernelCap.cpp)
target_link_libraries(test_kernel_cap PRIVATE foundation)

foreach(binary IN ITEMS test_foundation test_algorithms test_resample test_chords test_beats)
  if(NOT TARGET ${binary})
    continue()
  endif()
  target_link_libraries(${binary} PRIVATE test_kernel_cap)
  foreach(cap IN ITEMS 0 3 4 5 6)
    add_test(NAME ${binary}_kernel_cap_${cap} COMMAND ${binary})
    set_tests_properties(${binary}_kernel_cap_${cap} PROPERTIES
      ENVIRONMENT SORVI_KERNEL_CAP=${cap} LABELS kernel_cap TIMEOUT 900)
  endforeach()
endforeach()
