# The data broker qo_pushpull_data: the request loop and its handlers, the component table,
# the queue monitor and the statistics, on the data tree (datatree.cmake) and the object
# checker. The library holds everything but main, for the tests.
pkg_check_modules(QO_BROKER_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(qo_pushpull_broker STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PushPullData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PushPullHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResourceMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoPushPullQueueMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoPushPullStats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoComponentSender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoFillNotices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoMissedMark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoNoQueueWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoNotifiedNodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QoSendBacklog.cpp)
target_include_directories(qo_pushpull_broker PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qo_pushpull_broker PUBLIC qo_pushpull_tree qo_pushpull_client qo_json_obj_checker qo_logfile
  qo_utility qo_runner qo_settings PkgConfig::QO_BROKER_SYSTEMD Threads::Threads rt)

add_executable(qo_pushpull_data ${CMAKE_CURRENT_LIST_DIR}/pushpull_main.cpp)
target_link_libraries(qo_pushpull_data PRIVATE qo_pushpull_broker qo_backtrace)
qo_install_program(qo_pushpull_data UNIT pushpull_data NOTIFY
  DESCRIPTION "Data broker: the data tree and the programs' requests")
