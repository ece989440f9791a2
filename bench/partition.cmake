if(TARGET cv_partition_engine)
  cv_bench(partition_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/partition_bench.cpp LIBS cv_partition_engine cv_mountmgr)
  add_dependencies(partition_bench cvalgopen)
endif()
