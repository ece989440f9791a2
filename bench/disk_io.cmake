if(TARGET cv_system_road)
  cv_bench(disk_io_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/disk_io_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/gocryptfs_folder.cpp
           ${CMAKE_CURRENT_LIST_DIR}/floor_disk.cpp ${CMAKE_CURRENT_LIST_DIR}/passthrough_file.cpp
           ${CMAKE_CURRENT_LIST_DIR}/syscall_counts.cpp
           LIBS cv_system_road PkgConfig::FUSE3)
  add_dependencies(disk_io_bench cvdrv cvguard cvalgopen)
endif()
