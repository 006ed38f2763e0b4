# The Debian package: `cpack` in the build folder writes tiffnorm_<version>_<arch>.deb. Included
# by the root CMakeLists.txt after the libraries are found: the package's dependencies are read
# from the libraries the build links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiffnorm)
set(CPACK_PACKAGE_CONTACT "tiffnorm maintainers <tiffnorm@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "normalise scanned documents into TIFF for archiving")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installing and packaging need the executable and its module only, not every target of the
# build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The runtime packages are those that own the shared libraries the build linked, asked of dpkg,
# so an ImageMagick 7 or HDRI build names its own. A library that no package owns (ImageMagick
# built into a private prefix, or no dpkg) is declared by the name Debian gives the package of
# that library and major version: libMagickCore-7.Q16HDRI.so.10 is in libmagickcore-7.q16hdri-10,
# libtiff.so.6 in libtiff6. A library without a version in its file name cannot be named, and
# then packaging stops rather than write a package that does not declare it.
set(TIFFNORM_DEB_DEPENDS libc6 libstdc++6)
set(TIFFNORM_DEB_UNNAMED "")
foreach(library IN LISTS MAGICKXX_LINK_LIBRARIES LIBTIFF_LINK_LIBRARIES XXHASH_LINK_LIBRARIES
                        LIBJPEG_LINK_LIBRARIES)
  get_filename_component(library_file "${library}" REALPATH)
  execute_process(COMMAND dpkg-query --search "${library_file}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE owner_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(owner_result EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    list(APPEND TIFFNORM_DEB_DEPENDS ${CMAKE_MATCH_1})
  elseif(library_file MATCHES "/lib(Magick[^/]*)\\.so\\.([0-9]+)[^/]*$")
    string(TOLOWER "lib${CMAKE_MATCH_1}-${CMAKE_MATCH_2}" package)
    list(APPEND TIFFNORM_DEB_DEPENDS ${package})
    message(STATUS "No package here owns ${library_file}; the .deb declares ${package}")
  elseif(library_file MATCHES "/lib([^/]*[0-9])\\.so\\.([0-9]+)[^/]*$")
    string(TOLOWER "lib${CMAKE_MATCH_1}-${CMAKE_MATCH_2}" package)
    list(APPEND TIFFNORM_DEB_DEPENDS ${package})
  elseif(library_file MATCHES "/lib([^/]*)\\.so\\.([0-9]+)[^/]*$")
    string(TOLOWER "lib${CMAKE_MATCH_1}${CMAKE_MATCH_2}" package)
    list(APPEND TIFFNORM_DEB_DEPENDS ${package})
  else()
    list(APPEND TIFFNORM_DEB_UNNAMED "${library_file}")
  endif()
endforeach()
list(REMOVE_DUPLICATES TIFFNORM_DEB_DEPENDS)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
if(TIFFNORM_DEB_UNNAMED)
  string(REPLACE ";" " " unnamed "${TIFFNORM_DEB_UNNAMED}")
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "message(FATAL_ERROR \"No package to declare for the linked libraries ${unnamed}: \"\n"
       "  \"build against libraries of this system's packages to make a .deb.\")\n")
else()
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${TIFFNORM_DEB_DEPENDS}")
include(CPack)
