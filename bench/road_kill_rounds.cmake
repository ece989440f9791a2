if(TARGET cv_system_road)
  cv_bench(road_kill_rounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_kill_rounds.cpp LIBS cv_system_road)
  add_dependencies(road_kill_rounds cvdrv cvguard cvalgopen)
endif()
