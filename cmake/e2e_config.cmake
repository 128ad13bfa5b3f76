# The configuration the program embeds. A build for users embeds config/app.json as it stands. An
# end-to-end build (QC_E2E_SERVICE_ORIGIN set) embeds a copy pointed at loopback servers only: the
# service double (which also stands in for the analytics service) and a release server on the port
# 1000 above the double's, whose certificate and signing key are made for this build folder. A
# build for users leaves the option empty, so it can never be pointed at another service.
set(QC_E2E_SERVICE_ORIGIN "" CACHE STRING "End-to-end builds only: loopback origin of the service double")
# Test builds only: WebKitWebDriver may drive the program (--automation) and its web view may load
# loop-back pages. A build for users never sets it, and then holds none of that code. Every
# end-to-end build has it.
option(QC_E2E_AUTOMATION "Test builds only: let WebKitWebDriver drive the program" OFF)
if(QC_E2E_SERVICE_ORIGIN)
  set(QC_E2E_AUTOMATION ON)
endif()
set(QC_APP_JSON_FILE ${PROJECT_SOURCE_DIR}/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QC_APP_JSON_FILE})

function(qc_replace_once text_var needle replacement)
  string(FIND "${${text_var}}" "${needle}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "config/app.json: no longer holds ${needle}")
  endif()
  string(REPLACE "${needle}" "${replacement}" replaced "${${text_var}}")
  set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

if(QC_E2E_SERVICE_ORIGIN)
  if(NOT QC_E2E_SERVICE_ORIGIN MATCHES "^http://(127\\.0\\.0\\.1|\\[::1\\]):([0-9]+)$")
    message(FATAL_ERROR "QC_E2E_SERVICE_ORIGIN must be a loopback origin such as http://127.0.0.1:47615")
  endif()
  math(EXPR release_port "${CMAKE_MATCH_2} + 1000")
  set(QC_E2E_RELEASE_ORIGIN "https://127.0.0.1:${release_port}")
  set(QC_E2E_RELEASE_DIR ${CMAKE_BINARY_DIR}/e2e-release)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/e2e-release-keys ${QC_E2E_RELEASE_DIR}
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "could not make the end-to-end release keys (openssl and minisign are needed)")
  endif()
  file(READ ${QC_E2E_RELEASE_DIR}/release.pub.b64 release_pubkey)

  file(READ ${QC_APP_JSON_FILE} text)
  qc_replace_once(text "\"$analyticsCaptureBase\"]" "\"$analyticsCaptureBase\", \"${QC_E2E_SERVICE_ORIGIN}\"]")
  # A build for users must leave analyticsCaptureBase empty; here the double records the events.
  qc_replace_once(text "\"analyticsCaptureBase\": \"\"" "\"analyticsCaptureBase\": \"${QC_E2E_SERVICE_ORIGIN}\"")
  qc_replace_once(text "\"releaseEndpoint\": \"https://releases.quenbrix.com\"" "\"releaseEndpoint\": \"${QC_E2E_RELEASE_ORIGIN}\"")
  string(REGEX MATCH "\"pubkey\": \"[^\"]*\"" pubkey_entry "${text}")
  qc_replace_once(text "${pubkey_entry}" "\"pubkey\": \"${release_pubkey}\"")
  # Trusted by the native updater and, for that one host, by the web view: the test's own
  # authority and server certificate, never the system's store.
  qc_replace_once(text "\"capabilities\": ["
    "\"loopbackRelease\": { \"caFile\": \"${QC_E2E_RELEASE_DIR}/ca.crt\", \"certificate\": \"${QC_E2E_RELEASE_DIR}/server.crt\" },\n  \"capabilities\": [")
  set(QC_APP_JSON_FILE ${CMAKE_BINARY_DIR}/app.e2e.json)
  # Rewritten only when it changes: configuring the folder again must not build the page, its
  # embedding and the program again.
  file(WRITE ${QC_APP_JSON_FILE}.in "${text}")
  configure_file(${QC_APP_JSON_FILE}.in ${QC_APP_JSON_FILE} COPYONLY)
endif()
