if(TARGET cv_partition_engine AND TARGET cv_system_road)
  cv_bench(partition_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/partition_bench.cpp
           ${CMAKE_CURRENT_LIST_DIR}/partition_background.cpp LIBS cv_partition_engine cv_mountmgr cv_system_road)
  add_dependencies(partition_bench cvdrv cvguard cvalgopen)
endif()
