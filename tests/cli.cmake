# The command's sources other than main, for the tests that call its functions directly.
file(GLOB CLI_PART_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/apps/brantlow/*.cpp)
list(FILTER CLI_PART_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(brantlow_cli_parts STATIC ${CLI_PART_SOURCES})
target_link_libraries(brantlow_cli_parts PUBLIC quorvel)
target_include_directories(brantlow_cli_parts PUBLIC ${CMAKE_SOURCE_DIR}/apps)
target_link_libraries(cli_parts_test PRIVATE brantlow_cli_parts)
target_link_libraries(entry_points_test PRIVATE brantlow_cli_parts)
target_link_libraries(truncation_sweep_test PRIVATE brantlow_cli_parts)
