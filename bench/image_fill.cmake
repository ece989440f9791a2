if(TARGET cv_image_file)
  cv_bench(image_fill_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_fill_bench.cpp LIBS cv_image_file)
  add_dependencies(image_fill_bench cvalgopen)
endif()
