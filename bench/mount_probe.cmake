if(TARGET cv_volume)
  cv_bench(mount_probe_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mount_probe_bench.cpp LIBS cv_volume)
  add_dependencies(mount_probe_bench cvalgopen)
endif()
