if(TARGET cv_system_road AND TARGET cv_mount)
  cv_bench(mount_many_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mount_many_bench.cpp LIBS cv_system_road cv_mount)
  add_dependencies(mount_many_bench cvdrv cvguard cvalgopen)
endif()
