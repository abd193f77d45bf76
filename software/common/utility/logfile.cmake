# The log-file manager with its gzip packing, shared by the broker, the web gateway, the
# remote gateway and the log consumer.
find_package(ZLIB REQUIRED)
add_library(qo_logfile STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qo_zlib_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_gzip_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_log_file_manager.cpp)
target_include_directories(qo_logfile PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc)
target_link_libraries(qo_logfile PUBLIC ZLIB::ZLIB PRIVATE qo_clock)
