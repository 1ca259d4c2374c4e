# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread).
#   cmake -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64.cmake -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
#         -DCMAKE_PREFIX_PATH=<static libpng and libjpeg prefix> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_AR ${triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triplet}-ranlib CACHE FILEPATH "")

# The sysroot, and any prefix the caller builds libraries into, are searched for libraries and
# headers; programs (juceaide, the Linux build tools) come from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${triplet} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's large translation units exceed COFF's default section count. GCC for 64-bit Windows
# cannot align the stack past 16 bytes: the assembler writes every aligned vector move as an
# unaligned one (as fast on aligned data), so no AVX spill can fault (windows/verifier-pile.sh
# checks the binaries).
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -Wa,-muse-unaligned-vector-move")

# Link the GCC runtime, libstdc++ and winpthread in: the module and the tools then need only
# Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
