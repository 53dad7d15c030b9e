# The trust anchor of the build: the signing tag and the built-in P-256
# verification key. A release build passes the maker's key; otherwise a
# development key pair is made inside the build folder (never the source tree)
# and its public half is compiled in.
set(QO_SIGNING_TAG "QOv1" CACHE STRING "Signing tag: 4 printable ASCII bytes before every signed document")
set(QO_BUILTIN_VERIFY_KEY "" CACHE STRING "Built-in verification key: Base64 of an uncompressed P-256 point (88 characters)")
set(QO_BUILTIN_SIGNING_KEY_FILE "" CACHE FILEPATH "Private half of the built-in key, for tests only (set automatically for a development key)")

string(LENGTH "${QO_SIGNING_TAG}" _qo_tag_len)
if(NOT _qo_tag_len EQUAL 4 OR NOT QO_SIGNING_TAG MATCHES "^[!-~]+$")
  message(FATAL_ERROR "QO_SIGNING_TAG must be 4 printable ASCII bytes, got '${QO_SIGNING_TAG}'")
endif()

set(QO_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QO_GENERATED_DIR})

if(QO_BUILTIN_VERIFY_KEY STREQUAL "")
  set(_qo_dev_dir ${CMAKE_CURRENT_BINARY_DIR}/dev-key)
  set(_qo_dev_pem ${_qo_dev_dir}/builtin-signing-key.pem)
  if(NOT EXISTS ${_qo_dev_pem})
    find_program(QO_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY ${_qo_dev_dir})
    execute_process(
      COMMAND ${QO_OPENSSL} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${_qo_dev_pem}
      RESULT_VARIABLE _qo_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _qo_rc EQUAL 0)
      message(FATAL_ERROR "could not generate the development key with openssl")
    endif()
    file(CHMOD ${_qo_dev_pem} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(
    COMMAND sh -c "openssl pkey -in '${_qo_dev_pem}' -pubout -outform DER | tail -c 65 | base64 -w0"
    OUTPUT_VARIABLE _qo_dev_pub RESULT_VARIABLE _qo_rc)
  if(NOT _qo_rc EQUAL 0)
    message(FATAL_ERROR "could not read the development public key")
  endif()
  set(QO_EFFECTIVE_VERIFY_KEY "${_qo_dev_pub}")
  set(QO_EFFECTIVE_SIGNING_KEY_FILE "${_qo_dev_pem}")
  message(WARNING "This build trusts a development key generated in ${_qo_dev_dir}; "
                  "set QO_BUILTIN_VERIFY_KEY to the maker's key for a release build.")
else()
  set(QO_EFFECTIVE_VERIFY_KEY "${QO_BUILTIN_VERIFY_KEY}")
  set(QO_EFFECTIVE_SIGNING_KEY_FILE "${QO_BUILTIN_SIGNING_KEY_FILE}")
endif()

string(LENGTH "${QO_EFFECTIVE_VERIFY_KEY}" _qo_key_len)
if(NOT _qo_key_len EQUAL 88 OR NOT QO_EFFECTIVE_VERIFY_KEY MATCHES "^B[A-P][A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "QO_BUILTIN_VERIFY_KEY must be the 88-character Base64 text of an uncompressed P-256 point")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/qo_build_config.h.in ${QO_GENERATED_DIR}/qo_build_config.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qo_build_config.cpp.in ${QO_GENERATED_DIR}/qo_build_config.cpp @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qo_test_keys.h.in ${QO_GENERATED_DIR}/testing/qo_test_keys.h @ONLY)
