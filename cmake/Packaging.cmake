# Debian packages through CPack, one per install component (cmake/Install.cmake):
#   libkordqsustainabilitywrapper1     the two shared libraries and the message catalogue
#   libkordqsustainabilitywrapper-dev  headers, namelinks, CMake package and pkg-config files
#   kordq                              kordq and kpi-sim with its data, manual pages, completions
# Versioned from the project. dpkg-shlibdeps computes the dependencies on other packages; ours
# on each other come from the component dependencies, and the runtime package carries a shlibs
# file for packages built against it. scripts/package configures a build for /usr and runs cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KORDQ_PACKAGE_SOURCE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KorDQ developers")
set(CPACK_PACKAGE_CONTACT "The KorDQ developers <kordq-dev@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET kordq AND TARGET kpi-sim)
  list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${KORDQ_PACKAGE_SOURCE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kordq needs the libraries of the runtime package, which dpkg-shlibdeps finds in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KORDQ_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The dynamic linker's cache is rebuilt by dpkg's trigger once per run, not by each package.
file(WRITE ${PROJECT_BINARY_DIR}/doc/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/doc/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "client library of the sustainability KPI web services
KorDQSustainabilityWrapper calls the KPI services of the sustainability
platform: discovery of the controller and the KPI index, metrics, missing
data, recurrent processor calls, cockpits and formula KPIs.

This package holds the shared library, the KorPlatform library it runs on
and the message catalogue.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${KORDQ_PACKAGE_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files of the sustainability KPI library
KorDQSustainabilityWrapper calls the KPI services of the sustainability
platform.

This package holds the headers of the library and of KorPlatform, the
CMake package (find_package(KorDQSustainabilityWrapper)) and the pkg-config
files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${KORDQ_PACKAGE_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command line for the sustainability KPI services
kordq drives every operation of the KorDQSustainabilityWrapper library from
the command line, with a doctor that says which exchange fails and why.
kpi-sim simulates the services on the loopback interface; kordq demo runs
every kind of call against it.

Manual pages and bash and zsh completions are included.")

include(CPack)
