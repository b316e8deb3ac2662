# The scripts around the command: scripts/convert-all on a small tree.
add_test(NAME convert_all
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/convert_all_test.sh ${CMAKE_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/convert_all ${CMAKE_SOURCE_DIR}/../shared/corpus/skp)
set_tests_properties(convert_all PROPERTIES LABELS tools TIMEOUT 600)
