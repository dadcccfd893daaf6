# cmake -DSOURCE_DIR=... -DWORK=... -DOPENSSL=... -P testing/release_keys_test.cmake
# Checks a table of key files as QUORVEL_RELEASE_KEYS does at configure time: each refused file
# ends the configure with a message that names the file; the keys openssl writes pass, with
# either line ending.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN}: ${err}")
  endif()
endfunction()

run(ecparam -name prime256v1 -genkey -noout -out p256.pem)
run(ec -in p256.pem -pubout -out p256.pub.pem)
run(ec -in p256.pem -pubout -conv_form compressed -out compressed.pub.pem)
run(ecparam -name secp384r1 -genkey -noout -out p384.pem)
run(ec -in p384.pem -pubout -out p384.pub.pem)
run(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem)
run(pkey -in rsa.pem -pubout -out rsa.pub.pem)
file(READ ${WORK}/p256.pub.pem good)
string(REPLACE "\n" "\r\n" crlf "${good}")
file(WRITE ${WORK}/crlf.pub.pem "${crlf}")
# Another Y for the same X: the text still has the right form, the point is off the curve.
string(REGEX REPLACE "==\n-----END PUBLIC KEY-----\n$" "" head "${good}")
string(LENGTH "${head}" n)
math(EXPR n "${n} - 2")
string(SUBSTRING "${head}" ${n} 2 last)
if(last STREQUAL "AA")
  set(other "BA")
else()
  set(other "AA")
endif()
string(SUBSTRING "${head}" 0 ${n} head)
file(WRITE ${WORK}/offcurve.pub.pem "${head}${other}==\n-----END PUBLIC KEY-----\n")
file(WRITE ${WORK}/garbage.pub.pem "-----BEGIN PUBLIC KEY-----\nnot base64 at all!\n-----END PUBLIC KEY-----\n")
file(WRITE ${WORK}/empty.pem "")

# file|expected text ("" : accepted)
set(cases
  "p256.pub.pem|"
  "crlf.pub.pem|"
  "p256.pem|not a PEM public key"
  "missing.pem|no such file"
  "empty.pem|not a PEM public key"
  "garbage.pub.pem|not a PEM public key"
  "compressed.pub.pem|not an ECDSA P-256 public key with an uncompressed point"
  "p384.pub.pem|not an ECDSA P-256 public key"
  "rsa.pub.pem|not an ECDSA P-256 public key"
  "offcurve.pub.pem|openssl cannot read it as a public key")
set(failures "")
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|(.*)$" _ "${case}")
  set(name "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DQUORVEL_RELEASE_KEY_FILE=${WORK}/${name}
                  -P ${SOURCE_DIR}/cmake/release_keys.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      string(APPEND failures "${name}: refused: ${err}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "${name}: accepted\n")
  elseif(NOT err MATCHES "release key ${WORK}/${name}: ${expected}")
    string(APPEND failures "${name}: wanted \"${expected}\" naming the file, got: ${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases count)
message(STATUS "release key files: ${count} cases checked")
