# The serial link to the unit boards (port, framing, acknowledged transfer) and the
# protected system data: what the bus bridge qo_JEKBUS links.
add_library(qo_jekbus_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/p2p_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/p2p_if.cpp
  ${CMAKE_CURRENT_LIST_DIR}/p2p_if_tx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/p2p_if_rx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/p2p_link_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysPROT_data.cpp)
target_include_directories(qo_jekbus_link PUBLIC ${CMAKE_CURRENT_LIST_DIR}/inc)
target_link_libraries(qo_jekbus_link PUBLIC qo_settings qo_utility Threads::Threads rt)
