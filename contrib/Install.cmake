# The installed kit (cmake --install, make install PREFIX=...): the commands, the module, the platform
# library, the platform's headers a container includes, a pkg-config file, the service unit, the README and
# the example container.
#   PREFIX/bin/                    lumaro-host, lumaro-device, lumaro-regsvr
#   PREFIX/lib/                    liblumaro_platform.so
#   PREFIX/lib/lumaro/Lumaro.OCX   the module (lumaro-host finds it there)
#   PREFIX/include/lumaro/platform the headers
#   PREFIX/include/lumaro/LumaroIdl.h the control's identifiers
#   PREFIX/lib/pkgconfig/lumaro.pc
#   PREFIX/share/lumaro/           lumaro-host.service, examples/container/
#   PREFIX/share/doc/lumaro/       README.md
# On Windows the platform is the system's, and the module and the commands go beside each other.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS lumaro-host lumaro-device lumaro-regsvr lumaro_module RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

# Installed programs find the platform library in ../lib, the module finds it one folder up; the host
# finds the module in lib/lumaro when none is beside it.
target_compile_definitions(lumaro-host PRIVATE LUMARO_MODULE_FROM_BIN="../${CMAKE_INSTALL_LIBDIR}/lumaro")
set_target_properties(lumaro-host lumaro-device lumaro-regsvr PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS lumaro-host lumaro-device lumaro-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS lumaro_platform LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(lumaro_module PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS lumaro_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lumaro)
# testing.h holds the tests' own controls of the stand-in, no part of what a container uses.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumaro
        PATTERN testing.h EXCLUDE)
# The control's identifiers as its IDL gives them: class, event interface, DISPIDs, the reasons' enumerations.
get_target_property(LUMARO_IDL_FOLDER lumaro_idl INTERFACE_INCLUDE_DIRECTORIES)
install(FILES ${LUMARO_IDL_FOLDER}/LumaroIdl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumaro)

file(RELATIVE_PATH LUMARO_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/lumaro.pc.in ${CMAKE_BINARY_DIR}/lumaro.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lumaro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The unit names the installed host and README under /opt/lumaro; it is written for the prefix that the
# install is given, which is known only when it runs.
install(CODE "
  file(READ \"${CMAKE_CURRENT_LIST_DIR}/lumaro-host.service\" unit)
  string(REPLACE \"/opt/lumaro\" \"\${CMAKE_INSTALL_PREFIX}\" unit \"\${unit}\")
  set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lumaro/lumaro-host.service\")
  message(STATUS \"Installing: \${path}\")
  file(WRITE \"\${path}\" \"\${unit}\")")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumaro)
# The examples' CMakeLists.txt builds them inside this tree (the Windows build): no part of the kit.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lumaro/examples
        PATTERN CMakeLists.txt EXCLUDE)
