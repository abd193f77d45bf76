# The unit data: the parameter tables and value conversions, the lookup of held parameters and
# the decoders of the boards' frames, the alert name tables and short unit names, and the
# per-board CSV log writers (transaction, alarm, operation, sensor). The bridge's handlers of
# received board data use these; nothing here knows the bridge.
add_library(qo_jekbus_unit_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unit_param_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/held_parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_frame_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_param_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_log_decoders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alert_name_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_short_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_log_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_log_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operational_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transaction_log_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transactional_log.cpp)
target_include_directories(qo_jekbus_unit_data PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qo_jekbus_unit_data PUBLIC qo_jekbus_link qo_json_obj qo_settings qo_common_headers qo_utility)
