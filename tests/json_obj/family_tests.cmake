# The tests of one family of data objects, for the family test folders (tests/json_obj_<family>):
# the test program json_obj_<family>_tests built from the given sources, and the folder's
# probe_test.sh run on the probe tool as json_obj_<family>_probe.
include_guard(GLOBAL)

function(qo_json_obj_family_tests family)
  set(target json_obj_${family}_tests)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE qo_json_obj qo_settings qo_ipcns_support GTest::gtest_main)
  qo_gtest(${target})

  add_test(NAME json_obj_${family}_probe
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/probe_test.sh $<TARGET_FILE:probe>)
  qo_test_env(json_obj_${family}_probe)
endfunction()
