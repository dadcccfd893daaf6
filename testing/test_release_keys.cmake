# Signing material for the tests, made with openssl when the build is configured and kept in
# the build tree only (nothing secret is checked in): in ${QUORVEL_TEST_SIGNING_DIR}
#   key1.pem key2.pem other.pem   P-256 private keys; key1 and key2 are the test launcher's
#                                 release keys, other is a key that no launcher trusts
#   NAME.pub.pem  NAME.pub.b64    their public keys, as PEM and as the base64 DER alone
#   message                       a few bytes signed below
#   message.key1.sig              key1's DER signature of message
#   message.key2.sig.b64          key2's signature of message in base64 on one line
#   release.zip                   a release archive whose quorvel.exe is the text "signed new"
#   release.zip.key1.sig  release.zip.other.sig   its signatures by key1 and by other
#   release.zip.statement.*.sig   signed statements of release.zip (testing/statements.cmake)
# The library quorvel_test_release_keys stamps key1 and key2 as release keys.
set(QUORVEL_TEST_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
if(NOT QUORVEL_OPENSSL)
  message(FATAL_ERROR "the tests need openssl (scripts/install-deps.sh installs it)")
endif()

function(quorvel_signing_run)
  execute_process(COMMAND ${QUORVEL_OPENSSL} ${ARGN} WORKING_DIRECTORY ${QUORVEL_TEST_SIGNING_DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN}: ${err}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${QUORVEL_TEST_SIGNING_DIR})
if(NOT EXISTS ${QUORVEL_TEST_SIGNING_DIR}/release.zip.other.sig)
  foreach(key key1 key2 other)
    quorvel_signing_run(ecparam -name prime256v1 -genkey -noout -out ${key}.pem)
    quorvel_signing_run(ec -in ${key}.pem -pubout -out ${key}.pub.pem)
    file(STRINGS ${QUORVEL_TEST_SIGNING_DIR}/${key}.pub.pem lines REGEX "^[^-]")
    string(JOIN "" body ${lines})
    file(WRITE ${QUORVEL_TEST_SIGNING_DIR}/${key}.pub.b64 "${body}")
  endforeach()
  file(WRITE ${QUORVEL_TEST_SIGNING_DIR}/message "a release archive stands here\n")
  quorvel_signing_run(dgst -sha256 -sign key1.pem -out message.key1.sig message)
  quorvel_signing_run(dgst -sha256 -sign key2.pem -out message.key2.sig message)
  quorvel_signing_run(base64 -A -in message.key2.sig -out message.key2.sig.b64)
  file(WRITE ${QUORVEL_TEST_SIGNING_DIR}/release/quorvel.exe "signed new")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ../release.zip --format=zip quorvel.exe
                  WORKING_DIRECTORY ${QUORVEL_TEST_SIGNING_DIR}/release COMMAND_ERROR_IS_FATAL ANY)
  quorvel_signing_run(dgst -sha256 -sign key1.pem -out release.zip.key1.sig release.zip)
  quorvel_signing_run(dgst -sha256 -sign other.pem -out release.zip.other.sig release.zip)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/statements.cmake)
if(NOT EXISTS ${QUORVEL_TEST_SIGNING_DIR}/release.zip.statement.v0.2.0.b64)
  quorvel_test_statements(${QUORVEL_TEST_SIGNING_DIR}/release.zip ${QUORVEL_TEST_SIGNING_DIR}
                          ${QUORVEL_OPENSSL})
endif()

quorvel_release_keys(quorvel_test_release_keys
  ${QUORVEL_TEST_SIGNING_DIR}/key1.pub.pem ${QUORVEL_TEST_SIGNING_DIR}/key2.pub.pem)
