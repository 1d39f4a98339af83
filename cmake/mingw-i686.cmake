# Cross-compiling for 32-bit Windows with Debian's mingw-w64. The -posix compilers
# carry the POSIX threading model (winpthreads), which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUMARO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
