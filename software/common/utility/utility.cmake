# CRC-32 step, time strings, the timers of a loop (and a thread that runs them) and the durable
# rewrite of small files, shared by every program; the daylight-saving functions of the bus
# bridge.
add_library(qo_utility STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qo_crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_time_str.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_dst.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_delete_dotted_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_durable_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_loop_timers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qo_timer_thread.cpp)
target_include_directories(qo_utility PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc)
target_link_libraries(qo_utility PRIVATE qo_clock Threads::Threads)
