# 32-bit x86 build with the host's multilib g++ (Debian's g++-multilib).
# The host runs i386 code natively, so this is not treated as a cross build:
# tests run and are discovered directly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING FALSE)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Search i386 locations only: never let find_library/find_package pick up a
# 64-bit library or package config (e.g. the prebuilt 64-bit GTest).
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Debian's multilib runtime lives in /usr/lib32, which CMake does not search
# on Debian unless told to.
list(APPEND CMAKE_LIBRARY_PATH /usr/lib32 /lib32)
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake
  /usr/lib64 /lib64
  /usr/local/lib64)
