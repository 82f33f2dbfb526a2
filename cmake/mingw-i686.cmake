# Cross-build for the host's platform: 32-bit Windows, with the mingw-w64 i686 compilers. The
# -posix variants are the ones whose libstdc++ has std::thread and std::mutex, which GoogleTest
# needs. Test programs run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TORVI_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVI_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TORVI_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles are computed in SSE2 registers, so every product, sum, difference and quotient is
# rounded to a double as on the native build; the x87 unit would keep intermediates at 80 bits and
# give the host other positions in the last bits. The host may call in with a stack aligned to 4
# bytes only, so functions that keep SSE values on the stack realign it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

# Programs and the module carry their own runtime, so they need nothing beside them under Wine
# and the module imports only Windows system libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TORVI_WINE wine)
if(TORVI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVI_WINE})
endif()
