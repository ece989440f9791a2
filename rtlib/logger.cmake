# The diagnostic logger, linked into every module that logs.
add_library(cv_logger STATIC ${CMAKE_CURRENT_LIST_DIR}/logger.cpp ${CMAKE_CURRENT_LIST_DIR}/log_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_log.cpp)
target_link_libraries(cv_logger PUBLIC cv_base cv_registry cv_sync)

cv_test(logger_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/logger_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/logger_dump_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/logger_sharing_test.cpp
  LIBS cv_logger)
