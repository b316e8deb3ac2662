# The viewer in a real browser. Once, in the optimised build: the page and the browser are the
# same in every build, and a sanitized converter adds nothing to what a person sees.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_executable(viewer_scenes ${CMAKE_CURRENT_SOURCE_DIR}/viewer/write_scenes.cpp)
  target_link_libraries(viewer_scenes PRIVATE test_support)
  target_compile_options(viewer_scenes PRIVATE -Wall -Wextra)
  add_test(NAME viewer
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/viewer/run.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:viewer_scenes>
            $<TARGET_FILE:brantlow> ${CMAKE_CURRENT_BINARY_DIR}/viewer ${CMAKE_SOURCE_DIR}/../shared/corpus/skp)
  set_tests_properties(viewer PROPERTIES LABELS viewer SKIP_RETURN_CODE 77 TIMEOUT 1500)
endif()
