if(TARGET cv_recrypt)
  cv_bench(recrypt_kill_rounds SOURCES ${CMAKE_CURRENT_LIST_DIR}/recrypt_kill_rounds.cpp LIBS cv_recrypt OpenSSL::Crypto)
  add_dependencies(recrypt_kill_rounds cvalgopen)
endif()
