# Release statements for the tests (the bytes of ReleaseStatement in internal/update/release_check.h,
# written here a second time so that a change of either shows) and their signatures, beside the
# signed release archive ZIP, made with the test keys in SIGNING:
#   ZIP.statement.TAG.sig               tag TAG (v0.2.0, v0.3.0), asset quorvel-windows.zip and
#                                       ZIP's SHA-256, by key1
#   ZIP.statement.other-asset.sig       v0.2.0, asset other-windows.zip, by key1
#   ZIP.statement.other-digest.sig      v0.2.0, quorvel-windows.zip, the SHA-256 of other bytes
#   ZIP.statement.other-key.sig         v0.2.0 as above, by the key that no launcher trusts
#   ZIP.statement.v0.2.0.b64            key2's signature of the v0.2.0 statement in base64
# At configure time: include() it and call quorvel_test_statements(); at build time:
#   cmake -DZIP=... -DSIGNING=... -DOPENSSL=... -P statements.cmake

function(quorvel_statement_file out tag asset hex)
  file(WRITE "${out}" "quorvel release statement 1\ntag ${tag}\nasset ${asset}\nsha256 ${hex}\n")
endfunction()

function(quorvel_test_statements zip signing openssl)
  file(SHA256 "${zip}" hex)
  string(SHA256 other "other bytes")
  set(work "${zip}.statements")
  file(MAKE_DIRECTORY "${work}")
  # name | tag | asset | digest | key
  set(rows
    "v0.2.0|v0.2.0|quorvel-windows.zip|${hex}|key1"
    "v0.3.0|v0.3.0|quorvel-windows.zip|${hex}|key1"
    "other-asset|v0.2.0|other-windows.zip|${hex}|key1"
    "other-digest|v0.2.0|quorvel-windows.zip|${other}|key1"
    "other-key|v0.2.0|quorvel-windows.zip|${hex}|other"
    "v0.2.0.key2|v0.2.0|quorvel-windows.zip|${hex}|key2")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 tag)
    list(GET fields 2 asset)
    list(GET fields 3 digest)
    list(GET fields 4 key)
    quorvel_statement_file("${work}/${name}" "${tag}" "${asset}" "${digest}")
    execute_process(COMMAND "${openssl}" dgst -sha256 -sign "${signing}/${key}.pem"
                            -out "${zip}.statement.${name}.sig" "${work}/${name}"
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl signing the statement ${name}: ${err}")
    endif()
  endforeach()
  execute_process(COMMAND "${openssl}" base64 -A -in "${zip}.statement.v0.2.0.key2.sig"
                          -out "${zip}.statement.v0.2.0.b64" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ZIP)
  quorvel_test_statements("${ZIP}" "${SIGNING}" "${OPENSSL}")
endif()
