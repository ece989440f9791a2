if(TARGET cv_system_road)
  cv_bench(tempdisk_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tempdisk_bench.cpp LIBS cv_system_road)
  add_dependencies(tempdisk_bench cvdrv cvguard cvalgopen cvscratch)
endif()
