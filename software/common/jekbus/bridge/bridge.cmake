# The bus bridge qo_JEKBUS on the link: the main object with its dispatch, frames, SYNC and
# polling, the quick setup and the board-data record. The library holds everything but
# main, for the tests.
add_library(qo_jekbus_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_access_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/held_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_passcodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_frame_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/held_board_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/held_records_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alert_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_logs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEK_Data_Check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Quick_Setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jekbus_pushpull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jekbus_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jekbus_timer.cpp

  # broker documents: system, parameterUpdate, devices, interfaces, vumLog
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_parameter_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_interfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_vumlog.cpp

  # spare I/O and the Wi-Fi Direct relay
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_spare_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spare_io_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wifi_direct_info.cpp

  # The main object's handlers of received board data (parameters, configuration map, status,
  # identity and sensors, alarm records for the alert book); the tables and conversions they
  # use are the unit data's (../unit_data).
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_global_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_local_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_config_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_config_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_data/JEKBUS_alarm_records.cpp)
target_include_directories(qo_jekbus_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qo_jekbus_bridge PUBLIC qo_jekbus_link qo_jekbus_unit_data qo_pushpull_client qo_json_obj qo_backtrace
  qo_settings Threads::Threads rt)
# The node handlers, the quick setup and the watchdog: the clock, outside programs, file sweeps.
target_link_libraries(qo_jekbus_bridge PUBLIC qo_clock qo_runner qo_utility)

add_executable(qo_JEKBUS ${CMAKE_CURRENT_LIST_DIR}/jekbus_main.cpp)
target_link_libraries(qo_JEKBUS PRIVATE qo_jekbus_bridge)
qo_install_program(qo_JEKBUS UNIT jekbus
  DESCRIPTION "Bus bridge to the unit control boards")
