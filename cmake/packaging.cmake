# SPDX-License-Identifier: MIT
# cpack: a zip for Windows; elsewhere a tarball, and with QUIB_DEB_PACKAGES
# (preset "deb") Debian packages, one per component of the install:
#   quib         the programs and their manual pages     (component programs)
#   libquib1     the shared library, named for its SONAME (component library)
#   libquib-dev  header, static library, CMake and pkg-config files, the
#                libquib.so link and the library's guide  (component dev)
# Each carries the copyright and a Debian changelog, both made here.
set(CPACK_PACKAGE_VENDOR "quib")
# A placeholder address, until the project has one of its own.
set(CPACK_PACKAGE_CONTACT "the quib authors <quib@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

if(NOT QUIB_DEB_PACKAGES)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
else()
  # cpack puts any summary but its own default before every package's
  # description, whose first line is already that package's synopsis.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quib built using CMake")
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "quib-${PROJECT_VERSION}-windows-x86_64")
elseif(NOT QUIB_DEB_PACKAGES)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs library dev)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  set(library_package "libquib${PROJECT_VERSION_MAJOR}")

  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME quib)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
  # Each description: the synopsis, then the lines of the long one.
  set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
      "${PROJECT_DESCRIPTION}\nquib turns a container file (a 52-byte header, then a word-oriented LZSS\ntoken stream) back into the bytes it holds; quib-pack makes one, with the\nsmallest stream the format allows, on every core.")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  # The shlibs file that programs built on the library depend through, and
  # the trigger that runs ldconfig once the library is in place.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(WRITE ${CMAKE_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
  # The symbols file: each function the library exports, with the version
  # that first had it, so that a program built on the library depends on
  # no later one than it needs. check_deb.sh holds it to the library.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/libquib1.symbols ${CMAKE_BINARY_DIR}/deb/symbols COPYONLY)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/triggers ${CMAKE_BINARY_DIR}/deb/symbols)
  # The trigger runs ldconfig; cpack also writes maintainer scripts that
  # call it, which Debian forbids: the library's package is made again
  # without them.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_without_ldconfig_scripts.cmake)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
      "Word-oriented LZSS codec library\nlibquib decodes and encodes the token streams of quib's container files,\nwhole or in pieces, on the caller's memory, and on several threads.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquib-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${library_package} (= ${deb_version})")
  set(CPACK_DEBIAN_DEV_DESCRIPTION
      "Word-oriented LZSS codec library (development files)\nThe header, the static library, and the CMake package and pkg-config\nfiles for building programs on libquib.")

  # Per package: the copyright, and a changelog compressed as Debian wants
  # (gzip -9n: no name or time stamp in it).
  find_program(GZIP gzip REQUIRED)
  string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
  foreach(component programs library dev)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(doc ${CMAKE_BINARY_DIR}/deb/${package})
    file(MAKE_DIRECTORY ${doc})
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REGEX REPLACE "\n([^\n])" "\n \\1" license_text "${license_text}")
    file(WRITE ${doc}/copyright
         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         "Upstream-Name: quib\n\nFiles: *\nCopyright: 2026 the quib authors\nLicense: MIT\n ${license_text}")
    file(WRITE ${doc}/changelog.Debian
         "${package} (${deb_version}) unstable; urgency=medium\n\n"
         "  * Packages of quib ${PROJECT_VERSION}.\n\n"
         " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
    add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
                       COMMAND ${GZIP} -9nf -k ${doc}/changelog.Debian DEPENDS ${doc}/changelog.Debian VERBATIM)
    list(APPEND deb_docs ${doc}/changelog.Debian.gz)
    install(FILES ${doc}/copyright ${doc}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
  add_custom_target(deb_docs ALL DEPENDS ${deb_docs})
endif()
include(CPack)
