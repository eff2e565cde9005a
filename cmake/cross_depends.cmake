# Read by cpack for a cross build: each package's Depends, computed by dpkg-shlibdeps from
# the target's libraries that Debian's cross packages install, then named as the target's own
# packages (those cross packages call them libc6:arm64 or libgcc-s1-arm64-cross). The cross
# libstdc++ has no symbols file to tell the least version a binary needs: it is bounded by
# the version of the compiler's own, which the binary was linked against.
function(gapcover_cross_depends binary out)
  set(scratch "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/cross-depends")
  file(MAKE_DIRECTORY "${scratch}/debian")
  file(WRITE "${scratch}/debian/control"
    "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\n"
    "Architecture: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\n")
  execute_process(
    COMMAND dpkg-shlibdeps --ignore-missing-info -O "-l${CPACK_GAPCOVER_TARGET_LIBS}"
            "${binary}"
    WORKING_DIRECTORY "${scratch}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE found
    ERROR_VARIABLE messages)
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps could not compute the Depends: ${messages}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*" "\\1" depends "${found}")
  string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
  string(REGEX REPLACE "libstdc\\+\\+6(,|$)" "libstdc++6 (>= ${CPACK_GAPCOVER_CXX_MAJOR})\\1"
    depends "${depends}")
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()

gapcover_cross_depends("${CPACK_GAPCOVER_BINARY}" CPACK_DEBIAN_GAPCOVER_PACKAGE_DEPENDS)
gapcover_cross_depends("${CPACK_GAPCOVER_LIBRARY}" CPACK_DEBIAN_LIBGAPCOVER0_PACKAGE_DEPENDS)
