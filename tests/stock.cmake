# Stock That Open calls in a real browser, on our output and on an IFC file converted by the
# Fragments library itself. Release build only, like the viewer test: the page is the same in
# every build.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_test(NAME stock
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/stock/run.sh $<TARGET_FILE:brantlow> ${CMAKE_CURRENT_BINARY_DIR}/stock
            ${CMAKE_SOURCE_DIR}/../shared)
  set_tests_properties(stock PROPERTIES LABELS stock SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
