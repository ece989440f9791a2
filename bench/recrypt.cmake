if(TARGET cv_recrypt)
  cv_bench(recrypt_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recrypt_bench.cpp LIBS cv_recrypt)
  add_dependencies(recrypt_bench cvalgopen)
endif()
