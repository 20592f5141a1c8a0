include(CMakePackageConfigHelpers)

install(TARGETS Kiv InventorySiblings Pelmora
  EXPORT PelmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY platform/kiv/include/ platform/inventory/include/ model/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT PelmoraTargets
  NAMESPACE Pelmora::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pelmora)
configure_package_config_file(cmake/PelmoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PelmoraConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pelmora)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PelmoraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PelmoraConfig.cmake
  ${PROJECT_BINARY_DIR}/PelmoraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pelmora)

# pkg-config file for clients built without CMake.
file(RELATIVE_PATH PELMORA_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PELMORA_PC_TO_PREFIX "${PELMORA_PC_TO_PREFIX}")
configure_file(cmake/pelmora.pc.in ${PROJECT_BINARY_DIR}/pelmora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pelmora.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
