if(TARGET cv_handed_over_partition)
  cv_bench(partition_kill_rounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/partition_kill_rounds.cpp
           LIBS cv_handed_over_partition OpenSSL::Crypto)
  add_dependencies(partition_kill_rounds cvdrv cvguard cvalgopen)
endif()
