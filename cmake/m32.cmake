# A 32-bit x86 build on a 64-bit Debian host: every pointer and FltValue is
# four bytes and FLT_CALL selects the callee-pops convention, as the module
# ships to its hosts. Needs g++-multilib and the i386 multiarch packages that
# scripts/deps.sh installs.
#
#   cmake -S . -B build/m32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake

# 64-bit file offsets, as on the 64-bit build: off_t holds any int64_t position.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
# Release at -O2, as distributions build libraries; GCC 12 at -O3 also reports
# a false -Wrestrict inside std::string concatenation.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Find the i386 multiarch libraries (libpng, zlib), never the 64-bit ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Debian ships GoogleTest as 64-bit libraries only; build it from its sources.
set(XBM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with this toolchain")
