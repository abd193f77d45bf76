# The broker's data tree: DataMgr, Initializer and the built-in default tree, a library that
# the broker program links.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(qo_tree_dir ${CMAKE_CURRENT_LIST_DIR})
set(qo_default_tree_table ${qo_tree_dir}/default_tree/default_tree.table)
set(qo_default_tree_gen ${qo_tree_dir}/default_tree/gen_default_tree.py)
set(qo_default_tree_cpp ${CMAKE_CURRENT_BINARY_DIR}/default_tree_text.cpp)

# The built-in text is generated from its table, which the generator also checks.
add_custom_command(
  OUTPUT ${qo_default_tree_cpp}
  COMMAND ${Python3_EXECUTABLE} ${qo_default_tree_gen} ${qo_default_tree_table} ${qo_default_tree_cpp}
  DEPENDS ${qo_default_tree_table} ${qo_default_tree_gen}
  COMMENT "Generating the built-in default tree"
  VERBATIM)

add_library(qo_pushpull_tree STATIC
  ${qo_tree_dir}/DataMgr.cpp
  ${qo_tree_dir}/DataMgrMerge.cpp
  ${qo_tree_dir}/DataMgrSubscription.cpp
  ${qo_tree_dir}/DataMgrPersistence.cpp
  ${qo_tree_dir}/Initializer.cpp
  ${qo_tree_dir}/QoPackedGetReply.cpp
  ${qo_tree_dir}/SavedTreeText.cpp
  ${qo_tree_dir}/pushpull_tree_util.cpp
  ${qo_default_tree_cpp})
target_include_directories(qo_pushpull_tree PUBLIC ${qo_tree_dir}/inc PRIVATE ${qo_tree_dir})
target_link_libraries(qo_pushpull_tree PUBLIC qo_pushpull_client qo_json qo_settings Threads::Threads)
