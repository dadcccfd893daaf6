# Rules for the build stamps, kept apart from the tree so that cmake/stamps_test.cmake can run them
# in script mode.

# quorvel_stamp_problem(OUT REPO ASSET BASE_URL): sets OUT to the reason why a launcher stamped
# with these defaults could never update, or to "" when they can work.
function(quorvel_stamp_problem out repo asset base_url)
  set(problem "")
  string(REGEX MATCHALL "/" slashes "${repo}")
  list(LENGTH slashes slash_count)
  if(NOT slash_count EQUAL 1 OR repo MATCHES "^/" OR repo MATCHES "/$")
    set(problem "QUORVEL_DEFAULT_REPO \"${repo}\" is not OWNER/REPO (one \"/\" between two names)")
  elseif(asset STREQUAL "")
    set(problem "QUORVEL_DEFAULT_ASSET is empty: the launcher would never update")
  elseif(NOT base_url MATCHES "^[Hh][Tt][Tt][Pp][Ss]://[^/?#]")
    # The release client refuses every other scheme.
    set(problem "QUORVEL_DEFAULT_BASE_URL \"${base_url}\" is not an https:// URL with a host")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# quorvel_version_numbers(OUT LABEL): the four numbers of the version resource, comma-separated:
# the label's leading "x.y.z" (an optional "v" before it) and 0, or 0,0,0,0 for a label without
# one or with a part beyond 65535, which the resource cannot hold.
function(quorvel_version_numbers out label)
  set(numbers "0,0,0,0")
  if(label MATCHES "^v?([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    set(parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    set(fits TRUE)
    foreach(part IN LISTS parts)
      # Compared as text first: a part too long for CMake's integers must not wrap around.
      string(LENGTH "${part}" digits)
      if(digits GREATER 5 OR part GREATER 65535)
        set(fits FALSE)
      endif()
    endforeach()
    if(fits)
      set(numbers "")
      foreach(part IN LISTS parts)
        math(EXPR value "${part}")  # drops leading zeros, which windres reads as octal
        list(APPEND numbers "${value}")
      endforeach()
      list(APPEND numbers 0)
      list(JOIN numbers "," numbers)
    endif()
  endif()
  set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

# A semantic version (SemVer 2.0.0) with an optional leading "v", as the launcher reads release tags.
set(quorvel_semver_number "(0|[1-9][0-9]*)")
set(quorvel_semver_pre "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
set(quorvel_semver_regex "^v?${quorvel_semver_number}\\.${quorvel_semver_number}\\.${quorvel_semver_number}(-${quorvel_semver_pre}(\\.${quorvel_semver_pre})*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$")

# quorvel_order_problem(OUT ORDER CHANNEL REQUIRE_TAG_SIGNATURE KEYS LABEL): sets OUT to the reason
# why these release-order settings do not go together, or to "" when they do.
function(quorvel_order_problem out order channel require keys label)
  set(problem "")
  if(NOT order MATCHES "^(any|semver)$")
    set(problem "QUORVEL_VERSION_ORDER \"${order}\" is neither any nor semver")
  elseif(NOT channel MATCHES "^(stable|prerelease)$")
    set(problem "QUORVEL_CHANNEL \"${channel}\" is neither stable nor prerelease")
  elseif(order STREQUAL "semver" AND NOT label MATCHES "${quorvel_semver_regex}")
    # The label is the installed version of a directory the launcher has not installed into.
    set(problem "QUORVEL_VERSION \"${label}\" is not a semantic version, which QUORVEL_VERSION_ORDER=semver needs")
  elseif(require AND "${keys}" STREQUAL "")
    set(problem "QUORVEL_REQUIRE_TAG_SIGNATURE=ON needs release keys (QUORVEL_RELEASE_KEYS)")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
# quorvel_control_characters(OUT): a bracket-expression range of the control characters U+0001 to
# U+001F, for a regular expression (CMake's strings have no escape for them).
function(quorvel_control_characters out)
  string(ASCII 1 first)
  string(ASCII 31 last)
  set(${out} "${first}-${last}" PARENT_SCOPE)
endfunction()

# quorvel_app_exe_problem(OUT NAME): sets OUT to the reason why NAME cannot be the application's
# file name (QUORVEL_APP_EXE), or to "". It must be one Windows file name ending in ".exe": the
# launcher joins it to the install directory and a release archive holds it at its top level.
function(quorvel_app_exe_problem out name)
  set(problem "")
  string(TOLOWER "${name}" lower)
  quorvel_control_characters(controls)
  if(NOT lower MATCHES "^[^<>:\"/\\\\|?*]+\\.exe$" OR name MATCHES "[${controls}]")
    set(problem "QUORVEL_APP_EXE \"${name}\" is not a file name ending in .exe (no folder, none of <>:\"/\\|?*)")
  elseif(lower MATCHES "^(con|prn|aux|nul|com[0-9]|lpt[0-9])\\.")
    set(problem "QUORVEL_APP_EXE \"${name}\" is a name Windows keeps for a device")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# quorvel_resource_text_problem(OUT SETTING TEXT): sets OUT to the reason why TEXT cannot be a text
# of the version resource, or to "": one line, at most 255 characters' worth of bytes.
function(quorvel_resource_text_problem out setting text)
  set(problem "")
  string(LENGTH "${text}" length)
  quorvel_control_characters(controls)
  if(text MATCHES "[${controls}]")
    set(problem "${setting} holds a control character (a line break or tab)")
  elseif(length GREATER 255)
    set(problem "${setting} is longer than 255 bytes")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# quorvel_rc_string(OUT TEXT): TEXT as the inside of a quoted string of a resource script: each
# backslash and each double quote written twice. The script is read as UTF-8 (windres
# --codepage=65001), so other characters stay as they are.
function(quorvel_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
