# cmake -P cmake/stamps_test.cmake: the stamp rules of stamps.cmake against a table of cases.
include(${CMAKE_CURRENT_LIST_DIR}/stamps.cmake)

set(failures 0)
macro(expect name got want)
  if(NOT "${got}" STREQUAL "${want}")
    message(SEND_ERROR "${name}: got \"${got}\", want \"${want}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# Each row: name | repo | asset | base URL | the start of the problem ("" for none).
set(rows
  "defaults|fenwarden/Stellwick|quorvel-windows.zip|https://gitea.quorvel.example|"
  "sub-path and port|a/b|x.zip|https://h:8443/gitea/|"
  "scheme in capitals|a/b|x.zip|HTTPS://h|"
  "repo without slash|fenwarden|x.zip|https://h|QUORVEL_DEFAULT_REPO \"fenwarden\""
  "repo with two slashes|a/b/c|x.zip|https://h|QUORVEL_DEFAULT_REPO \"a/b/c\""
  "empty repo|||https://h|QUORVEL_DEFAULT_REPO \"\""
  "empty owner|/b|x.zip|https://h|QUORVEL_DEFAULT_REPO \"/b\""
  "empty repo name|a/|x.zip|https://h|QUORVEL_DEFAULT_REPO \"a/\""
  "empty asset|a/b||https://h|QUORVEL_DEFAULT_ASSET is empty"
  "plain http|a/b|x.zip|http://h|QUORVEL_DEFAULT_BASE_URL \"http://h\""
  "no scheme|a/b|x.zip|gitea.example|QUORVEL_DEFAULT_BASE_URL \"gitea.example\""
  "no host|a/b|x.zip|https:///x|QUORVEL_DEFAULT_BASE_URL \"https:///x\""
  "empty base URL|a/b|x.zip||QUORVEL_DEFAULT_BASE_URL \"\"")
foreach(row IN LISTS rows)
  # An empty field vanishes from a list; read the fields by position of the separators instead.
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" matched "${row}")
  set(name "${CMAKE_MATCH_1}")
  set(repo "${CMAKE_MATCH_2}")
  set(asset "${CMAKE_MATCH_3}")
  set(url "${CMAKE_MATCH_4}")
  set(want "${CMAKE_MATCH_5}")
  quorvel_stamp_problem(problem "${repo}" "${asset}" "${url}")
  if(want STREQUAL "")
    expect("${name}" "${problem}" "")
  else()
    string(FIND "${problem}" "${want}" at)
    expect("${name} (problem: ${problem})" "${at}" "0")
  endif()
endforeach()

# Label -> the numbers of the version resource.
set(labels
  "v3.4.5=3,4,5,0" "3.4.5=3,4,5,0" "v0.1.1=0,1,1,0" "v3.4.5-rc.1=3,4,5,0" "v1.2.3.4=1,2,3,0"
  "v65535.0.1=65535,0,1,0" "v65536.0.1=0,0,0,0" "v99999999999999999999.0.0=0,0,0,0"
  "v08.09.010=8,9,10,0" "v3.4=0,0,0,0" "V3.4.5=0,0,0,0" "release-3.4.5=0,0,0,0" "=0,0,0,0")
foreach(pair IN LISTS labels)
  string(REGEX MATCH "^(.*)=(.*)$" matched "${pair}")
  set(label "${CMAKE_MATCH_1}")
  set(want "${CMAKE_MATCH_2}")
  quorvel_version_numbers(numbers "${label}")
  expect("version numbers of \"${label}\"" "${numbers}" "${want}")
endforeach()

# Release-order settings: name | order | channel | require | keys | label | the start of the problem.
set(order_rows
  "defaults|any|stable|OFF||v0.1.1|"
  "semver, stable|semver|stable|OFF||v0.1.1|"
  "semver, label without v|semver|prerelease|OFF||3.4.5|"
  "semver, pre-release label|semver|stable|OFF||v3.4.5-rc.1+build.7|"
  "statement with keys|semver|stable|ON|k.pem|v1.0.0|"
  "any order, label no version|any|stable|OFF||nightly|"
  "order in capitals|SemVer|stable|OFF||v1.0.0|QUORVEL_VERSION_ORDER \"SemVer\""
  "unknown order|newest|stable|OFF||v1.0.0|QUORVEL_VERSION_ORDER \"newest\""
  "unknown channel|semver|beta|OFF||v1.0.0|QUORVEL_CHANNEL \"beta\""
  "semver, label no version|semver|stable|OFF||nightly|QUORVEL_VERSION \"nightly\""
  "semver, label two numbers|semver|stable|OFF||v3.4|QUORVEL_VERSION \"v3.4\""
  "semver, leading zero|semver|stable|OFF||v3.04.5|QUORVEL_VERSION \"v3.04.5\""
  "semver, capital V|semver|stable|OFF||V3.4.5|QUORVEL_VERSION \"V3.4.5\""
  "semver, pre-release zero|semver|stable|OFF||v3.4.5-01|QUORVEL_VERSION \"v3.4.5-01\""
  "statement without keys|semver|stable|ON||v1.0.0|QUORVEL_REQUIRE_TAG_SIGNATURE=ON needs")
foreach(row IN LISTS order_rows)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" matched
         "${row}")
  set(name "${CMAKE_MATCH_1}")
  set(want "${CMAKE_MATCH_7}")
  quorvel_order_problem(problem "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}"
                        "${CMAKE_MATCH_5}" "${CMAKE_MATCH_6}")
  if(want STREQUAL "")
    expect("${name}" "${problem}" "")
  else()
    string(FIND "${problem}" "${want}" at)
    expect("${name} (problem: ${problem})" "${at}" "0")
  endif()
endforeach()

# The application's file name.
string(ASCII 9 tab)
set(names
  "quorvel.exe=" "Widget App.EXE=" "x.y.exe=" "ü.exe="
  "widget=not a file name" "x.txt=not a file name" ".exe=not a file name" "=not a file name"
  "a/b.exe=not a file name" "a\\b.exe=not a file name" "c:x.exe=not a file name"
  "w*.exe=not a file name" "a${tab}b.exe=not a file name" "con.exe=a name Windows keeps"
  "LPT1.exe=a name Windows keeps")
foreach(pair IN LISTS names)
  string(REGEX MATCH "^(.*)=(.*)$" matched "${pair}")
  set(name "${CMAKE_MATCH_1}")
  set(want "${CMAKE_MATCH_2}")
  quorvel_app_exe_problem(problem "${name}")
  if(want STREQUAL "")
    expect("app exe \"${name}\"" "${problem}" "")
  else()
    string(FIND "${problem}" "QUORVEL_APP_EXE \"${name}\" is ${want}" at)
    expect("app exe \"${name}\" (problem: ${problem})" "${at}" "0")
  endif()
endforeach()

# Texts of the version resource: one line, quoted for the resource script.
string(ASCII 10 newline)
quorvel_resource_text_problem(problem QUORVEL_COMPANY_NAME "Acme \"Widgets\" ü GmbH")
expect("resource text with quotes" "${problem}" "")
quorvel_resource_text_problem(problem QUORVEL_COMPANY_NAME "Acme${newline}Inc")
expect("resource text with a line break" "${problem}"
       "QUORVEL_COMPANY_NAME holds a control character (a line break or tab)")
string(REPEAT "x" 256 long)
quorvel_resource_text_problem(problem QUORVEL_PRODUCT_NAME "${long}")
expect("resource text too long" "${problem}" "QUORVEL_PRODUCT_NAME is longer than 255 bytes")
quorvel_rc_string(quoted "say \"hi\" C:\\x\\")
expect("resource script string" "${quoted}" "say \"\"hi\"\" C:\\\\x\\\\")

# The configure step applies the rules: a default that cannot work stops it, naming the setting.
set(tree ${CMAKE_CURRENT_BINARY_DIR}/stamps_test_configure)
file(REMOVE_RECURSE ${tree})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/.. -B ${tree}
                        -DQUORVEL_DEFAULT_REPO=fenwarden -DQUORVEL_TESTS=OFF
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
file(REMOVE_RECURSE ${tree})
string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps its messages
expect("configure with a bad repo: status is an error" "${status}" "1")
string(FIND "${err}" "QUORVEL_DEFAULT_REPO \"fenwarden\" is not OWNER/REPO" at)
if(at LESS 0)
  expect("configure with a bad repo: message" "${err}" "QUORVEL_DEFAULT_REPO \"fenwarden\" ...")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} stamp case(s) failed")
endif()
