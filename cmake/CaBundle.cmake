# Root certificates built into the program for downloads, taken from Debian's
# ca-certificates bundle when the program is built.
set(VPM_CA_BUNDLE_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of trusted roots")
set(VPM_CA_BUNDLE_SOURCE ${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp)
add_custom_command(
  OUTPUT ${VPM_CA_BUNDLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${VPM_CA_BUNDLE_FILE} -DOUT=${VPM_CA_BUNDLE_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedCaBundle.cmake
  DEPENDS ${VPM_CA_BUNDLE_FILE} ${CMAKE_SOURCE_DIR}/cmake/EmbedCaBundle.cmake
  COMMENT "Embedding the root certificates")
