# Install rules of the two shared libraries, their public headers,
# pkg-config files and the udev rule, laid out as a Debian library package
# expects: lib<name>.so.1 with its links, headers under
# ${includedir}/vesk_finger and ${includedir}/uafcore, .pc files in
# ${libdir}/pkgconfig, the rule in lib/udev/rules.d. Installed files carry
# no build-tree runtime path (CMake drops it on install).

set(VESK_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Directory of the udev rule, relative to the prefix")

# A build with the test module constants must never be shipped: its private
# halves are public. The install test lets it through with
# VESK_INSTALL_TEST_SET=1 in the environment.
if(VESK_MODULE_CONSTANTS_ARE_TEST_SET)
  install(CODE [[
    if(NOT "$ENV{VESK_INSTALL_TEST_SET}" STREQUAL "1")
      message(FATAL_ERROR "This build carries the TEST module constants (config/module-constants.test.conf), "
                          "whose private halves are public. Configure with -DVESK_MODULE_CONSTANTS=<vendor file> "
                          "to build something to install.")
    endif()
    message(WARNING "Installing a build with the TEST module constants (tests only).")
  ]])
endif()

# pkg-config files are written at install time, so that the prefix given
# to `cmake --install --prefix` is the one they name.
function(vesk_install_pkgconfig name)
  set(out "${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc")
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(VESK_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(VESK_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(VESK_PC_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/${name}.pc.in\" \"${out}\" @ONLY)
  ")
  install(FILES "${out}" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

install(TARGETS vesk_finger LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/COSAPI/VESK_FingerDev.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk_finger/COSAPI)
vesk_install_pkgconfig(vesk_finger)

if(TARGET uafcore)
  install(TARGETS uafcore LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The utility classes and log helpers the library exports; the headers of
  # the UAF client API join them once they exist.
  install(FILES ${CMAKE_SOURCE_DIR}/utils/Base64.h ${CMAKE_SOURCE_DIR}/utils/Cfg.h ${CMAKE_SOURCE_DIR}/utils/Log.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uafcore/utils)
  install(FILES ${CMAKE_SOURCE_DIR}/utils/otp/COTP.h ${CMAKE_SOURCE_DIR}/utils/otp/SuperNumber.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uafcore/utils/otp)
  # The exported VkFp* API and the finger record it includes (through its
  # public path in client/).
  install(FILES ${CMAKE_SOURCE_DIR}/uafcore/client/VkFp.h ${CMAKE_SOURCE_DIR}/uafcore/client/FingerListInfo.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uafcore/uafcore/client)
  install(FILES ${CMAKE_SOURCE_DIR}/uafcore/authenticator/FingerListInfo.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uafcore/uafcore/authenticator)
  vesk_install_pkgconfig(uafcore)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/config/udev/70-vesk-finger.rules DESTINATION ${VESK_UDEV_RULES_DIR})
