# The Windows build (mingw-w64, toolchain files mingw-x86_64.cmake and mingw-i686.cmake beside this one).

# Windows 7 is the oldest system the build targets; the SDK headers declare what it offers.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)

# GoogleTest from Debian's sources (package googletest), built with this toolchain.
set(LUMARO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${LUMARO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

# Resources: windres compiles the resource script (with the SDK's resource definitions, as the Windows
# resource compiler has them), widl the IDL into the type library that the script names.
function(lumaro_add_resources target)
  cmake_parse_arguments(ARG "" "RC;IDL" "DEPENDS" ${ARGN})
  get_filename_component(name ${ARG_RC} NAME_WE)
  set(deps ${ARG_RC} ${ARG_DEPENDS})
  if(ARG_IDL)
    get_filename_component(idlName ${ARG_IDL} NAME_WE)
    get_filename_component(idlFolder ${ARG_IDL} DIRECTORY)
    set(tlb ${CMAKE_CURRENT_BINARY_DIR}/${idlName}.tlb)
    # The IDL is written as MIDL reads it, with OLE Automation's interfaces and the standard dispatch IDs
    # known; widl is given them in a wrapper.
    set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${idlName}_windows.idl)
    file(WRITE ${wrapper} "import \"oaidl.idl\";\nimport \"ocidl.idl\";\n#include <olectl.h>\n#include <idispids.h>\n#include \"${idlName}.idl\"\n")
    add_custom_command(OUTPUT ${tlb}
                       COMMAND widl -t --win${LUMARO_WINDOWS_BITS} -I ${idlFolder} -I /usr/share/mingw-w64/include
                               -L ${LUMARO_STDOLE_FOLDER} "-DSTDOLE_TLB=\"stdole2.tlb\"" -o ${tlb} ${wrapper}
                       DEPENDS ${ARG_IDL} COMMENT "Compiling the type library of ${target}" VERBATIM)
    list(APPEND deps ${tlb})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.o)
  get_filename_component(rcFolder ${ARG_RC} DIRECTORY)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_RC_COMPILER} --preprocessor-arg=-include --preprocessor-arg=winres.h
                             -I ${rcFolder} -I ${CMAKE_CURRENT_BINARY_DIR} -i ${ARG_RC} -o ${out}
                     DEPENDS ${deps} WORKING_DIRECTORY ${rcFolder}
                     COMMENT "Compiling the resources of ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LUMARO_WINDOWS_BITS 64)
  set(LUMARO_STDOLE_FOLDER /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(LUMARO_WINDOWS_BITS 32)
  set(LUMARO_STDOLE_FOLDER /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()
# The type libraries import OLE Automation's standard one, stdole2.tlb, as Wine installs it.

# jsmn is one header of Debian's libjsmn-dev; it is copied so that no folder of the Linux headers comes on
# the Windows include path.
file(COPY /usr/include/jsmn.h DESTINATION ${CMAKE_BINARY_DIR}/jsmn)
set(JSMN_INCLUDE_DIR ${CMAKE_BINARY_DIR}/jsmn CACHE PATH "jsmn.h for the Windows build" FORCE)

# CLI11 and nlohmann's JSON are header-only libraries of Debian's packages (libcli11-dev,
# nlohmann-json3-dev); their headers are copied the same way and given the targets their packages' CMake
# files give on Linux.
foreach(library CLI11:CLI nlohmann_json:nlohmann)
  string(REPLACE ":" ";" parts ${library})
  list(GET parts 0 package)
  list(GET parts 1 folder)
  file(COPY /usr/include/${folder} DESTINATION ${CMAKE_BINARY_DIR}/headers/${package})
  add_library(${package}::${package} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${package}::${package} SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/headers/${package})
endforeach()

# The identifiers of an IDL as a header: widl writes them here, lumaro-rc in the Linux build, with the same
# names and values (tests/module/CompareWidlHeader.cmake).
function(lumaro_idl_header target)
  cmake_parse_arguments(ARG "" "IDL;HEADER" "" ${ARGN})
  set(folder ${CMAKE_BINARY_DIR}/generated/${target})
  get_filename_component(name ${ARG_HEADER} NAME_WE)
  get_filename_component(idlFolder ${ARG_IDL} DIRECTORY)
  get_filename_component(idlName ${ARG_IDL} NAME)
  set(widlHeader ${folder}/${name}_widl.h)
  # widl's header of the IDL, behind the platform's headers so that the SDK's come in their one order; its
  # GUIDs are declared there and defined once, in the library's one source.
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/${ARG_HEADER}.in
       "// The identifiers of ${idlName}, from widl's header of it. Do not edit.\n#pragma once\n\n#include <platform/com.h>\n\n#include \"${name}_widl.h\"\n")
  configure_file(${folder}/${ARG_HEADER}.in ${folder}/${ARG_HEADER} COPYONLY)
  file(WRITE ${folder}/${name}_guids.cpp.in "#include <platform/com.h>\n#include <initguid.h>\n\n#include \"${ARG_HEADER}\"\n")
  configure_file(${folder}/${name}_guids.cpp.in ${folder}/${name}_guids.cpp COPYONLY)
  add_custom_command(OUTPUT ${widlHeader}
                     COMMAND widl -h -I ${idlFolder} -I /usr/share/mingw-w64/include -o ${widlHeader} ${ARG_IDL}
                     DEPENDS ${ARG_IDL} COMMENT "Writing the identifiers of ${ARG_IDL} with widl" VERBATIM)
  add_library(${target} STATIC ${folder}/${name}_guids.cpp ${widlHeader})
  target_include_directories(${target} PUBLIC ${folder})
  target_link_libraries(${target} PUBLIC lumaro_platform)
endfunction()
