if(TARGET cv_system_road)
  cv_bench(disk_io_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/disk_io_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/gocryptfs_folder.cpp
           LIBS cv_system_road)
  add_dependencies(disk_io_bench cvdrv cvguard cvalgopen)
endif()
