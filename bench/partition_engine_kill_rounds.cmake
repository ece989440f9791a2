if(TARGET cv_partition_engine)
  cv_bench(partition_engine_kill_rounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/partition_engine_kill_rounds.cpp
           LIBS cv_partition_engine cv_mountmgr OpenSSL::Crypto GTest::gtest)
  add_dependencies(partition_engine_kill_rounds cvalgopen)
endif()
