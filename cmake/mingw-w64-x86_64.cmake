# Cross-building the Windows programs with the distribution's MinGW-w64
# compilers (the POSIX-threads variant, which the C++ threads of the test
# framework need). Tests then run under Wine, when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KZL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KZL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KZL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KZL_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KZL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: no MinGW runtime DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Quiet, and without offering to install the browser and .NET runtimes.
find_program(KZL_WINE NAMES wine wine64)
if(KZL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" ${KZL_WINE})
endif()
