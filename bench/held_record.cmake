if(TARGET cvguard_server)
  cv_bench(held_record_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/held_record_bench.cpp LIBS cvguard_server)
endif()
