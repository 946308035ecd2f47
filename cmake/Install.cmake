# Install rules: the two shared libraries (versioned), their headers, the message catalogue,
# the tools with the simulator's data, manual pages and completions, a CMake package and
# pkg-config files, and in each package's share/doc the licence and the changelog.
# Three components, one Debian package each (cmake/Packaging.cmake): Runtime (the libraries and
# the catalogue), Development (headers, the namelinks, CMake and pkg-config files) and Tools.
include(CMakePackageConfigHelpers)

set(KORDQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KorDQSustainabilityWrapper)

install(TARGETS KorPlatform KorDQSustainabilityWrapper EXPORT KorDQTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KorPlatform COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KorDQSustainabilityWrapper COMPONENT Development FILES_MATCHING PATTERN "*.h")
# The platform looks for catalogues in "nls" beside its own library.
install(FILES ${PROJECT_SOURCE_DIR}/KorDQSustainabilityWrapper.m/nls/SKorDQSustainabilityNLS.CATNls
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/nls COMPONENT Runtime)

foreach(tool kordq kpi-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()
if(TARGET kpi-sim)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/kpi-sim/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kpi-sim/data
    COMPONENT Tools)
endif()
# Written by tools/manual from each tool's parser.
if(TARGET tool-manuals)
  foreach(tool kordq kpi-sim)
    install(FILES ${PROJECT_BINARY_DIR}/manual/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
    install(FILES ${PROJECT_BINARY_DIR}/manual/${tool}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME ${tool} COMPONENT Tools)
    install(FILES ${PROJECT_BINARY_DIR}/manual/_${tool} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
      COMPONENT Tools)
  endforeach()
endif()

# The licence (MIT, in the machine-readable copyright format) and the changelog, compressed
# without a time stamp, in the documentation directory of each package.
set(KORDQ_PACKAGE_RUNTIME libkordqsustainabilitywrapper${PROJECT_VERSION_MAJOR})
set(KORDQ_PACKAGE_DEVELOPMENT libkordqsustainabilitywrapper-dev)
set(KORDQ_PACKAGE_TOOLS kordq)
set(KORDQ_PACKAGE_SOURCE kordqsustainabilitywrapper)
# The licence text goes into the copyright format's License paragraph: each line indented, an
# empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _kordq_licence)
string(STRIP "${_kordq_licence}" _kordq_licence)
string(REGEX REPLACE "^MIT License\n\n" "" _kordq_licence "${_kordq_licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _kordq_notice "${_kordq_licence}")
set(_kordq_notice "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^Copyright \\(c\\) [^\n]*\n\n" "" _kordq_licence "${_kordq_licence}")
string(REPLACE "\n" "\n " _kordq_licence " ${_kordq_licence}")
string(REPLACE "\n \n" "\n .\n" _kordq_licence "${_kordq_licence}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: KorDQSustainabilityWrapper

Files: *
Copyright: ${_kordq_notice}
License: Expat
${_kordq_licence}
")
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in ${PROJECT_BINARY_DIR}/doc/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf changelog.Debian WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
  RESULT_VARIABLE _kordq_gzip)
if(NOT _kordq_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/doc/changelog.Debian")
endif()
set(_kordq_doc_components Runtime Development)
if(TARGET kordq OR TARGET kpi-sim)
  list(APPEND _kordq_doc_components Tools)
endif()
foreach(component ${_kordq_doc_components})
  string(TOUPPER ${component} _upper)
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KORDQ_PACKAGE_${_upper}}
    COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KORDQ_PACKAGE_${_upper}} COMPONENT ${component})
endforeach()

install(EXPORT KorDQTargets NAMESPACE KorDQ:: DESTINATION ${KORDQ_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorDQSustainabilityWrapperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfig.cmake INSTALL_DESTINATION ${KORDQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfig.cmake
              ${PROJECT_BINARY_DIR}/KorDQSustainabilityWrapperConfigVersion.cmake
  DESTINATION ${KORDQ_CMAKE_DIR} COMPONENT Development)

file(RELATIVE_PATH KORDQ_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KORDQ_PC_TO_PREFIX "${KORDQ_PC_TO_PREFIX}")
foreach(pc KorPlatform KorDQSustainabilityWrapper)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

include(${PROJECT_SOURCE_DIR}/cmake/Packaging.cmake)
