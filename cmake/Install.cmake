# Install rules: the two shared libraries (versioned), their headers, the message catalogue,
# the tools with the simulator's data, a CMake package and pkg-config files.
include(CMakePackageConfigHelpers)

set(KORDQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KorDQSustainabilityWrapper)

install(TARGETS KorPlatform KorDQSustainabilityWrapper EXPORT KorDQTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KorPlatform FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KorDQSustainabilityWrapper FILES_MATCHING PATTERN "*.h")
# The platform looks for catalogues in "nls" beside its own library.
install(FILES ${PROJECT_SOURCE_DIR}/KorDQSustainabilityWrapper.m/nls/SKorDQSustainabilityNLS.CATNls
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/nls)

foreach(tool kordq kpi-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET kpi-sim)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/kpi-sim/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kpi-sim/data)
endif()

install(EXPORT KorDQTargets NAMESPACE KorDQ:: DESTINATION ${KORDQ_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorDQSustainabilityWrapperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfig.cmake INSTALL_DESTINATION ${KORDQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfig.cmake
              ${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfigVersion.cmake
  DESTINATION ${KORDQ_CMAKE_DIR})

file(RELATIVE_PATH KORDQ_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KORDQ_PC_TO_PREFIX "${KORDQ_PC_TO_PREFIX}")
foreach(pc KorPlatform KorDQSustainabilityWrapper)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
