# Public key that checks the signature of a self-update package (ECDSA
# P-256 over SHA-256, PEM "PUBLIC KEY"). The repository carries a test key
# only (its private half lies under tests/); a vendor build names its own
# file. A line "test_key = 1" before the PEM block marks a test key.
set(VESK_UPDATE_PUBLIC_KEY ${CMAKE_SOURCE_DIR}/config/update-key.test.pem CACHE FILEPATH
    "PEM public key (ECDSA P-256) of the self-update package signatures")

if(NOT EXISTS "${VESK_UPDATE_PUBLIC_KEY}")
  message(FATAL_ERROR "update public key not found: ${VESK_UPDATE_PUBLIC_KEY}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VESK_UPDATE_PUBLIC_KEY}")
file(READ "${VESK_UPDATE_PUBLIC_KEY}" _vesk_uk_text)
if(NOT _vesk_uk_text MATCHES "-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----")
  message(FATAL_ERROR "${VESK_UPDATE_PUBLIC_KEY}: no PEM \"PUBLIC KEY\" block")
endif()
string(REPLACE "\n" "\\n" _vesk_uk_pem "${CMAKE_MATCH_0}")
if(_vesk_uk_text MATCHES "(^|\n)[ \t]*test_key[ \t]*=[ \t]*0*1[ \t]*\n")
  set(VESK_UPDATE_KEY_IS_TEST 1)
  message(STATUS "Update public key: TEST KEY from ${VESK_UPDATE_PUBLIC_KEY} (not for shipping)")
else()
  set(VESK_UPDATE_KEY_IS_TEST 0)
  message(STATUS "Update public key: ${VESK_UPDATE_PUBLIC_KEY}")
endif()

set(_vesk_uk_out ${CMAKE_BINARY_DIR}/generated/vesk_update_key.h)
set(_vesk_uk_body "// Generated from ${VESK_UPDATE_PUBLIC_KEY}; do not edit.
#pragma once

namespace vesk_update_key {
inline constexpr char public_key_pem[] = \"${_vesk_uk_pem}\\n\";
}  // namespace vesk_update_key
")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
set(_vesk_uk_old "")
if(EXISTS "${_vesk_uk_out}")
  file(READ "${_vesk_uk_out}" _vesk_uk_old)
endif()
# Rewrite only on change so dependents do not rebuild on every configure.
if(NOT _vesk_uk_old STREQUAL _vesk_uk_body)
  file(WRITE "${_vesk_uk_out}" "${_vesk_uk_body}")
endif()
if(TARGET uafhostd_core)
  target_include_directories(uafhostd_core PRIVATE ${CMAKE_BINARY_DIR}/generated)
endif()
