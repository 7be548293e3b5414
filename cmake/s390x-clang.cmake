# Big-endian build: clang for s390x with the Debian cross binutils and cross
# libraries, its programs run through qemu-user (no binfmt needed).
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-clang.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(ZYT_CROSS_TRIPLE s390x-linux-gnu)
set(ZYT_CROSS_ROOT /usr/${ZYT_CROSS_TRIPLE})

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${ZYT_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZYT_CROSS_TRIPLE})
# clang finds the cross ld by its triple; the other tools are named here so
# that the host's (which may not know the target) are never picked up.
foreach(tool ar ranlib nm objcopy objdump readelf strip)
  string(TOUPPER ${tool} TOOL)
  find_program(CMAKE_${TOOL} ${ZYT_CROSS_TRIPLE}-${tool} REQUIRED)
endforeach()

# The emulated C library cannot read the host's locale files (they are in
# the host's byte order): the programs get a C.UTF-8 made for the target.
set(ZYT_TARGET_LOCALES ${CMAKE_BINARY_DIR}/target-locales)
if(NOT CMAKE_IN_TRY_COMPILE AND NOT EXISTS ${ZYT_TARGET_LOCALES}/C.utf8/LC_CTYPE)
  find_program(ZYT_LOCALEDEF localedef REQUIRED)
  file(MAKE_DIRECTORY ${ZYT_TARGET_LOCALES})
  execute_process(COMMAND ${ZYT_LOCALEDEF} --big-endian --no-archive -i C -f UTF-8 ${ZYT_TARGET_LOCALES}/C.utf8
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT EXISTS ${ZYT_TARGET_LOCALES}/C.utf8/LC_CTYPE)
    message(FATAL_ERROR "cannot make the target's C.UTF-8 locale (${status}): ${errors}")
  endif()
endif()

find_program(ZYT_QEMU NAMES qemu-s390x-static qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZYT_QEMU} -L ${ZYT_CROSS_ROOT} -E LOCPATH=${ZYT_TARGET_LOCALES})

set(CMAKE_FIND_ROOT_PATH ${ZYT_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
