# The scripts around the command: scripts/convert-all on a small tree.
add_test(NAME convert_all
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/convert_all_test.sh ${CMAKE_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/convert_all ${CMAKE_SOURCE_DIR}/../shared/corpus/skp)
set_tests_properties(convert_all PROPERTIES LABELS tools TIMEOUT 600)

# What ./view has scripts/bootstrap install, against a fake one: nothing is really installed.
add_test(NAME view_setup
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/view_setup_test.sh ${CMAKE_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/view_setup)
set_tests_properties(view_setup PROPERTIES LABELS tools TIMEOUT 60)
