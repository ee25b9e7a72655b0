# Settings of the build. Each one is a cache variable with a default of our own
# and can be overridden at run time by the environment variable named beside
# it (the README lists them). They end up in one generated header.
#
# To add one: a tamsik_setting() line here and an X(...) line in
# build_settings.h.in. A setting of a fixed form is checked here and names the
# same check in its X(...) line, so that an environment value of another form
# is ignored too (with a warning) instead of reaching a peer.
function(tamsik_setting name default doc)
  set(${name} "${default}" CACHE STRING "${doc}")
endfunction()

# Folder of the per-user application data (preference file and the like).
tamsik_setting(TAMSIK_DATA_DIR_NAME "Tamsik" "Folder name of the per-user application data")
# Which platform road the client takes: macos, windows, android, ios or other.
# Empty: the road of the build's system, where a Linux build takes the macOS
# road. The phone roads talk to the phone channels only.
tamsik_setting(TAMSIK_PLATFORM "" "Platform road (macos, windows, android, ios, other; empty: by build system)")
# The last entry of the macOS proxy bypass list: the code-signing time-stamp
# server, so that signing keeps working while the system proxy points at the core.
tamsik_setting(TAMSIK_PROXY_BYPASS_HOST "timestamp.apple.com" "Time-stamp server host in the macOS proxy bypass list")
# The support address that contact by e-mail writes to when the backend's
# configuration names none.
tamsik_setting(TAMSIK_SUPPORT_EMAIL "support@tamsik.invalid" "Built-in support e-mail address")

# Connectivity probe: a public endpoint that answers "/generate_204" with an
# empty 204. The probe goes through the core's local HTTP proxy.
tamsik_setting(TAMSIK_PROBE_URL "https://www.gstatic.com/generate_204" "URL of the connectivity probe")

# Backend API client. The four fixed base URLs (scheme and host, no path;
# the first two https, the next two plain http), the date-named host
# ("https://" prefix YYYYMD suffix) and the two numbered host families
# ("https://" prefix N suffix, N from 0 to 9999). Our defaults sit under the
# reserved ".invalid" domain, so nothing leaves the machine unless pointed
# somewhere on purpose.
tamsik_setting(TAMSIK_BACKEND_URL_1 "https://api1.tamsik.invalid" "First fixed backend base URL")
tamsik_setting(TAMSIK_BACKEND_URL_2 "https://api2.tamsik.invalid" "Second fixed backend base URL")
tamsik_setting(TAMSIK_BACKEND_URL_3 "http://api3.tamsik.invalid" "Third fixed backend base URL")
tamsik_setting(TAMSIK_BACKEND_URL_4 "http://api4.tamsik.invalid" "Fourth fixed backend base URL")
tamsik_setting(TAMSIK_BACKEND_DATE_PREFIX "d" "Host prefix of the date-named backend base URL")
tamsik_setting(TAMSIK_BACKEND_DATE_SUFFIX ".tamsik.invalid" "Host suffix of the date-named backend base URL")
tamsik_setting(TAMSIK_BACKEND_FAMILY_A_PREFIX "a" "Host prefix of numbered backend family A")
tamsik_setting(TAMSIK_BACKEND_FAMILY_A_SUFFIX ".tamsik.invalid" "Host suffix of numbered backend family A")
tamsik_setting(TAMSIK_BACKEND_FAMILY_B_PREFIX "b" "Host prefix of numbered backend family B")
tamsik_setting(TAMSIK_BACKEND_FAMILY_B_SUFFIX ".tamsik-cdn.invalid" "Host suffix of numbered backend family B")
# The application identifier sent in X-APP-NAME: 16 ASCII letters.
tamsik_setting(TAMSIK_APP_NAME "TamsikDesktopApp" "Application identifier sent to the backend (16 ASCII letters)")
if(NOT TAMSIK_APP_NAME MATCHES "^[A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z]$")
  message(FATAL_ERROR "TAMSIK_APP_NAME must be exactly 16 ASCII letters, not '${TAMSIK_APP_NAME}'")
endif()
# Start offsets (0 to 16) of the 16-character slices taken from MD5 hex
# digests by the request signature, the account cipher and the payload
# cipher. Shared with the backend (tools/backend reads the same settings).
tamsik_setting(TAMSIK_SIGN_SLICE_START "8" "Slice start of the request signature (0-16)")
tamsik_setting(TAMSIK_ACCOUNT_CIPHER_SLICE_START "4" "Slice start of the account cipher (0-16)")
tamsik_setting(TAMSIK_PAYLOAD_CIPHER_SLICE_START "12" "Slice start of the payload cipher (0-16)")
foreach(slice TAMSIK_SIGN_SLICE_START TAMSIK_ACCOUNT_CIPHER_SLICE_START TAMSIK_PAYLOAD_CIPHER_SLICE_START)
  if(NOT ${slice} MATCHES "^[0-9]+$" OR ${slice} GREATER 16)
    message(FATAL_ERROR "${slice} must be a whole number from 0 to 16, not '${${slice}}'")
  endif()
endforeach()
# Connect, send and receive time-out of every backend request, in ms.
tamsik_setting(TAMSIK_BACKEND_TIMEOUT_MS "10000" "Connect, send and receive time-out of backend requests (ms)")
if(NOT TAMSIK_BACKEND_TIMEOUT_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TAMSIK_BACKEND_TIMEOUT_MS must be a positive whole number of ms")
endif()
# Bounds of one attempt, so that a misbehaving server can neither fill the
# memory nor hold the strictly sequential walk forever: the largest reply
# body (bytes; a base configuration of 100 000 rules is far below it) and the
# overall time an attempt may take (ms, well above the phase time-outs). The
# controller's replies and its connections stream have bounds of their own.
tamsik_setting(TAMSIK_BACKEND_MAX_BODY_BYTES "67108864" "Largest backend reply body (bytes)")
tamsik_setting(TAMSIK_BACKEND_DEADLINE_MS "60000" "Overall time-out of one backend attempt (ms)")
tamsik_setting(TAMSIK_CONTROLLER_MAX_BODY_BYTES "16777216" "Largest core controller reply body (bytes)")
tamsik_setting(TAMSIK_CONTROLLER_DEADLINE_MS "30000" "Overall time-out of one core controller request (ms)")
tamsik_setting(TAMSIK_STREAM_MAX_MESSAGE_BYTES "16777216" "Largest message (and frame) of the connections stream (bytes)")
foreach(bound TAMSIK_BACKEND_MAX_BODY_BYTES TAMSIK_BACKEND_DEADLINE_MS TAMSIK_CONTROLLER_MAX_BODY_BYTES
        TAMSIK_CONTROLLER_DEADLINE_MS TAMSIK_STREAM_MAX_MESSAGE_BYTES)
  if(NOT ${bound} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${bound} must be a positive whole number, not '${${bound}}'")
  endif()
endforeach()

# The app library that the launcher's view controller loads. A relative path
# is taken from the program's folder (the build tree: build/bin/../lib).
tamsik_setting(TAMSIK_APP_LIBRARY "../lib/libApp.so" "App library the launcher loads (relative: from the program's folder)")
# The app secret of the usage-analytics and crash-report service: a UUID in its
# lower-case 36-character text form.
tamsik_setting(TAMSIK_ANALYTICS_SECRET "5f0c2b7e-93d4-4a61-8e2f-c4b19a07d356" "App secret of the usage-analytics service (lower-case UUID)")
if(NOT TAMSIK_ANALYTICS_SECRET MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "TAMSIK_ANALYTICS_SECRET must be a lower-case UUID (8-4-4-4-12 hexadecimal digits), not '${TAMSIK_ANALYTICS_SECRET}'")
endif()

# The main screen's connect road and watcher. The wait between the start of
# the core and the first controller call, in ms (tests shorten it).
tamsik_setting(TAMSIK_CORE_START_WAIT_MS "1500" "Wait between the core's start and the first controller call (ms)")
if(NOT TAMSIK_CORE_START_WAIT_MS MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TAMSIK_CORE_START_WAIT_MS must be a whole number of ms")
endif()
# The watcher's period in ms. Empty: the stored configuration's
# watcherLoopTime, else 5 minutes. Only tests set it.
tamsik_setting(TAMSIK_WATCHER_PERIOD_MS "" "Watcher period (ms; empty: from the stored configuration)")
if(NOT TAMSIK_WATCHER_PERIOD_MS STREQUAL "" AND NOT TAMSIK_WATCHER_PERIOD_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TAMSIK_WATCHER_PERIOD_MS must be empty or a positive whole number of ms")
endif()
# The text that the web pay page puts on the clipboard (Base64-encoded) once
# a payment went through; shared with that page.
tamsik_setting(TAMSIK_PAYMENT_MARKER "tamsik-payment-success" "Payment-success marker of the web pay page")

set(TAMSIK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${TAMSIK_GENERATED_DIR}/tamsik/build_settings.h @ONLY)

add_library(tamsik_build_settings INTERFACE)
target_include_directories(tamsik_build_settings INTERFACE ${TAMSIK_GENERATED_DIR})
