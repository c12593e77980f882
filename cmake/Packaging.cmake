# Installing the application the way Linux applications are installed, and the two
# packages built from that by CPack:
#
#   .deb     the bundle under <prefix>/lib/vessik-plugins-manager/, a launcher in
#            <prefix>/bin, the desktop entry, the icon, the AppStream metainfo, the
#            manual page, and the system-package marker inside the bundle: that copy
#            is updated by the package manager and never replaces itself.
#   .tar.gz  the bundle folder alone, to unpack anywhere (say ~/Applications); that
#            copy updates itself.
#
# Each part is an install component, and each package lists its components (the
# per-generator file written below). A plain `cmake --install` installs what the .deb
# holds except the marker.

if(NOT VPM_BUILD_APP OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET vessik-plugins-manager)
  return()
endif()

set(VPM_APP_ID "com.vessik.PluginsManager")
set(VPM_LINUX_DATA_DIR ${CMAKE_SOURCE_DIR}/data/linux)
# Fixed names rather than GNUInstallDirs: the launcher links ../lib/... from bin/, and
# the application's private folder is <prefix>/lib/<name> on every architecture.
set(VPM_INSTALL_APP_DIR "lib/${VPM_EXECUTABLE}")
set(VPM_BUNDLE_NAME "${VPM_APP_NAME}.app")

# The bundle: the executable and Info.plist, as the build lays them out. `bundle` goes
# into the system's tree; `portable` is the same bundle at the top of the archive.
function(vpm_install_bundle component destination)
  set(extra ${ARGN})
  install(TARGETS vessik-plugins-manager
          RUNTIME DESTINATION "${destination}/Contents/MacOS" COMPONENT ${component} ${extra})
  install(FILES "${CMAKE_BINARY_DIR}/${VPM_BUNDLE_NAME}/Contents/Info.plist"
          DESTINATION "${destination}/Contents" COMPONENT ${component} ${extra})
endfunction()
vpm_install_bundle(bundle "${VPM_INSTALL_APP_DIR}/${VPM_BUNDLE_NAME}")
vpm_install_bundle(portable "${VPM_BUNDLE_NAME}" EXCLUDE_FROM_ALL)

# Only the .deb carries the marker: a copy unpacked by hand or installed by
# `cmake --install` may update itself.
install(FILES ${VPM_LINUX_DATA_DIR}/system-package
        DESTINATION "${VPM_INSTALL_APP_DIR}/${VPM_BUNDLE_NAME}/Contents/Resources"
        COMPONENT marker EXCLUDE_FROM_ALL)

# The launcher on PATH: a relative link to the bundle's executable, so that every
# argument (the subcommands too) reaches it unchanged. The executable finds its
# bundle through /proc/self/exe, which names the real file.
set(VPM_LAUNCHER ${CMAKE_BINARY_DIR}/packaging/${VPM_EXECUTABLE})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK "../${VPM_INSTALL_APP_DIR}/${VPM_BUNDLE_NAME}/Contents/MacOS/${VPM_EXECUTABLE}"
     ${VPM_LAUNCHER} SYMBOLIC)
install(PROGRAMS ${VPM_LAUNCHER} DESTINATION bin COMPONENT launcher)

# Desktop entry, icon and software-centre metadata. The metainfo's release is this
# build's version, dated by VPM_RELEASE_DATE (YYYY-MM-DD) when given, else by the
# checked-out commit, else by today (or SOURCE_DATE_EPOCH).
if(NOT VPM_RELEASE_DATE)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE VPM_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(VPM_RELEASE_DATE "")
    endif()
  endif()
  if(NOT VPM_RELEASE_DATE)
    string(TIMESTAMP VPM_RELEASE_DATE "%Y-%m-%d" UTC)
  endif()
endif()
set(VPM_METAINFO ${CMAKE_BINARY_DIR}/packaging/${VPM_APP_ID}.metainfo.xml)
configure_file(${VPM_LINUX_DATA_DIR}/${VPM_APP_ID}.metainfo.xml.in ${VPM_METAINFO} @ONLY)

install(FILES ${VPM_LINUX_DATA_DIR}/${VPM_APP_ID}.desktop DESTINATION share/applications COMPONENT desktop)
install(FILES ${VPM_LINUX_DATA_DIR}/${VPM_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT desktop)
install(FILES ${VPM_METAINFO} DESTINATION share/metainfo COMPONENT desktop)

# ---- CPack ----

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME ${VPM_EXECUTABLE})
set(CPACK_PACKAGE_VENDOR "Vessik")
set(CPACK_PACKAGE_VERSION ${VPM_APP_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs and updates Vessik audio plug-ins")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vessik.com")
set(CPACK_PACKAGE_CONTACT "Vessik <support@vessik.com>")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

# Every package is one file, made of the components its generator lists.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(VPM_DEB_COMPONENTS bundle launcher desktop marker Unspecified)
set(VPM_TGZ_COMPONENTS portable)
set(CPACK_COMPONENTS_ALL ${VPM_DEB_COMPONENTS})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/PerGenerator.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [=[
# Written by cmake/Packaging.cmake; read by cpack once per generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL @VPM_TGZ_COMPONENTS@)
  # "Vessik Plugins Manager.app" at the top, to unpack into any folder.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
else()
  set(CPACK_COMPONENTS_ALL @VPM_DEB_COMPONENTS@)
endif()
]=] @ONLY)

set(CPACK_ARCHIVE_FILE_NAME "${VPM_EXECUTABLE}-${VPM_APP_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_PACKAGE_NAME ${VPM_EXECUTABLE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vessik <support@vessik.com>")
# Under the summary line; CPack indents each line and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vessik Plugins Manager installs Vessik's audio plug-ins (VST3 and Audio Unit
bundles) and keeps them up to date. Sign in with an e-mail address and a
six-digit code, see the whole catalogue in one window, and install, update,
roll back, reinstall or uninstall any plug-in with one action.

The same program runs headless from the command line (vessik-plugins-manager
list, install, update, apply ...). Installed from this package, the manager
is updated through the package manager.")
# Depends comes from the shared libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens the maker's pages and a plug-in's folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)
