# The bridge's per-board CSV logs (transaction, alarm, operation, sensor) and their backup,
# in the bridge library.
target_sources(qo_jekbus_bridge PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_log_backup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_operation_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_parameter_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JEKBUS_transaction_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_log_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_log_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operational_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transaction_log_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transactional_log.cpp)
