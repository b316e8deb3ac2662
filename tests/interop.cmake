# Interop: our .frag files must open in the Fragments reader viewers use (npm, installed on first run).
add_executable(interop_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/interop/write_fixtures.cpp)
target_link_libraries(interop_fixtures PRIVATE test_support)
target_compile_options(interop_fixtures PRIVATE -Wall -Wextra)
add_test(NAME interop
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/interop/run.sh $<TARGET_FILE:interop_fixtures>
          ${CMAKE_CURRENT_BINARY_DIR}/interop
          --brantlow $<TARGET_FILE:brantlow> --corpus ${CMAKE_SOURCE_DIR}/../shared/corpus/skp)
set_tests_properties(interop PROPERTIES LABELS interop SKIP_RETURN_CODE 77 TIMEOUT 3000)
