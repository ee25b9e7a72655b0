# Settings of the build. Each one is a cache variable with a default of our own
# and can be overridden at run time by the environment variable named beside
# it (the README lists them). They end up in one generated header.
#
# To add one: a tamsik_setting() line here and an X(...) line in
# build_settings.h.in.
function(tamsik_setting name default doc)
  set(${name} "${default}" CACHE STRING "${doc}")
endfunction()

# Folder of the per-user application data (preference file and the like).
tamsik_setting(TAMSIK_DATA_DIR_NAME "Tamsik" "Folder name of the per-user application data")
# Which platform road the client takes: macos, windows or other. Empty: the
# road of the build's system, where a Linux build takes the macOS road.
tamsik_setting(TAMSIK_PLATFORM "" "Platform road (macos, windows, other; empty: by build system)")
# The last entry of the macOS proxy bypass list: the code-signing time-stamp
# server, so that signing keeps working while the system proxy points at the core.
tamsik_setting(TAMSIK_PROXY_BYPASS_HOST "timestamp.apple.com" "Time-stamp server host in the macOS proxy bypass list")

# Connectivity probe: a public endpoint that answers "/generate_204" with an
# empty 204. The probe goes through the core's local HTTP proxy.
tamsik_setting(TAMSIK_PROBE_URL "https://www.gstatic.com/generate_204" "URL of the connectivity probe")

set(TAMSIK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${TAMSIK_GENERATED_DIR}/tamsik/build_settings.h @ONLY)

add_library(tamsik_build_settings INTERFACE)
target_include_directories(tamsik_build_settings INTERFACE ${TAMSIK_GENERATED_DIR})
