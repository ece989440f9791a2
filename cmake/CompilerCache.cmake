# Compiler output is cached across builds and across clones on one machine
# (ccache, in its own folder outside the tree), so that CI on a fresh clone
# reuses what the developer's builds compiled. Paths inside the tree are
# hashed relative to it and the working folder is left out of the hash, so the
# same source in another folder finds the same entries. A launcher given on
# the command line (-DCMAKE_CXX_COMPILER_LAUNCHER=...) wins; an empty one
# switches the cache off.
find_program(CRYVANE_CCACHE ccache)
if(CRYVANE_CCACHE AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_DEPEND=1
      ${CRYVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
