# Every saved fuzz input (the seeds and the findings kept as regressions) through its target once,
# in each build: the asan build replays them under the sanitizers. fuzz/CMakeLists.txt builds the
# replay programs, one per fuzz/fuzz_<name>.cpp.
file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(source ${fuzz_target_sources})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${name})
  add_test(NAME fuzz_replay_${name}
    COMMAND fuzz_replay_${name}
      ${CMAKE_SOURCE_DIR}/fuzz/seeds/${name} ${CMAKE_SOURCE_DIR}/fuzz/regressions/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endforeach()
