# The broker client every program links: requests and their envelope, the program's own
# receive and transmit queues, the redaction of secrets in log lines, the answers to tagged
# gets, and the utilities the broker shares.
add_library(qo_pushpull_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qo_broker_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_log_redact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_own_queues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_process_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_pushpull_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_pushpull_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_pushpull_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_tagged_reply.cpp)
target_include_directories(qo_pushpull_client PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc)
target_link_libraries(qo_pushpull_client PUBLIC qo_common_headers qo_json qo_utility qo_settings qo_runner
  Threads::Threads rt)
