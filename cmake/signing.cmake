# Optional Authenticode signing of the launcher with osslsigncode (cmake/sign-exe.sh). The cache
# holds the name of the environment variable with the PKCS#12 password, never the password: it is
# read when the build runs.
set(QUORVEL_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file (certificate and private key) that signs quorvel_launcher.exe; empty: unsigned")
set(QUORVEL_SIGN_PASSWORD_ENV "" CACHE STRING
    "Name of the environment variable that holds the PKCS#12 password during the build")
set(QUORVEL_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamping URL for the signature; empty: no timestamp")

if(NOT QUORVEL_SIGN_PKCS12 STREQUAL "")
  if(NOT IS_ABSOLUTE "${QUORVEL_SIGN_PKCS12}" OR NOT EXISTS "${QUORVEL_SIGN_PKCS12}")
    message(FATAL_ERROR "QUORVEL_SIGN_PKCS12 \"${QUORVEL_SIGN_PKCS12}\" is not the absolute path "
                        "of a file")
  endif()
  if(NOT QUORVEL_SIGN_PASSWORD_ENV MATCHES "^([A-Za-z_][A-Za-z0-9_]*)?$")
    message(FATAL_ERROR "QUORVEL_SIGN_PASSWORD_ENV must be the name of an environment variable "
                        "(the password itself is never a build setting)")
  endif()
  find_program(QUORVEL_OSSLSIGNCODE osslsigncode)
  if(NOT QUORVEL_OSSLSIGNCODE)
    message(FATAL_ERROR "QUORVEL_SIGN_PKCS12 is set but osslsigncode is not installed "
                        "(scripts/install-deps.sh installs it)")
  endif()
endif()

# quorvel_sign(TARGET): signs the target's file right after it is linked, when signing is set up.
function(quorvel_sign target)
  if(QUORVEL_SIGN_PKCS12 STREQUAL "")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sign-exe.sh $<TARGET_FILE:${target}>
            ${QUORVEL_SIGN_PKCS12} "${QUORVEL_SIGN_PASSWORD_ENV}" "${QUORVEL_SIGN_TIMESTAMP_URL}"
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
