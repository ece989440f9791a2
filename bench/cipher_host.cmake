# Sector encryption through the cipher host and the cryptlib plug-in, beside raw OpenSSL.
cv_bench(cipher_host_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_host_bench.cpp LIBS cvcipher OpenSSL::Crypto)
if(TARGET cvalgopen)
  add_dependencies(cipher_host_bench cvalgopen)
endif()
