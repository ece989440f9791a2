if(TARGET cv_volume)
  cv_bench(sector_cipher_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sector_cipher_bench.cpp LIBS cv_volume OpenSSL::Crypto)
  add_dependencies(sector_cipher_bench cvalgopen)
endif()
