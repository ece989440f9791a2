if(TARGET cv_system_road)
  cv_bench(road_stall_rounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_stall_rounds.cpp LIBS cv_system_road)
  add_dependencies(road_stall_rounds cvdrv cvguard cvalgopen)
endif()
