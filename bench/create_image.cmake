if(TARGET cv_system_road AND TARGET cvhub_operations)
  cv_bench(create_image_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/create_image_bench.cpp
           LIBS cv_system_road cvhub_operations)
  add_dependencies(create_image_bench cvdrv cvguard cvalgopen)
endif()
