# Turns a provisioning file into the two headers the TA compiles in
# (vx_keyblob_key.h, vx_attestation_fallback.h). Shared by both builds of
# the TA: the CMake build includes it, the TA dev kit build (Makefile) runs
#   cmake -DKEYMASTER_PROVISIONING_FILE=<file> -DKM_GENERATED_DIR=<dir>
#         -P keymaster_ta/provisioning/km_provisioning.cmake
# Inputs: KEYMASTER_PROVISIONING_FILE, KM_GENERATED_DIR; _km_howto (optional)
# says how to make a provisioning file.
if(NOT DEFINED _km_howto)
  set(_km_howto "make one with keymaster_ta/provisioning/make_provisioning_set.sh <dir>")
endif()
if(KEYMASTER_PROVISIONING_FILE STREQUAL "" OR
   NOT EXISTS "${KEYMASTER_PROVISIONING_FILE}" OR
   IS_DIRECTORY "${KEYMASTER_PROVISIONING_FILE}")
  message(FATAL_ERROR "keymaster_ta: no provisioning file "
    "(KEYMASTER_PROVISIONING_FILE='${KEYMASTER_PROVISIONING_FILE}'); ${_km_howto}")
endif()
cmake_policy(SET CMP0057 NEW)  # IN_LIST, also when run with -P
get_filename_component(_km_templates ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
# Lines "<item> <hex>"; blank lines and lines starting with # are skipped.
set(_km_items keyblob_wrapping_key rsa_attestation_key rsa_certificate_1
    rsa_certificate_2 ec_attestation_key ec_certificate_1 ec_certificate_2)
foreach(item IN LISTS _km_items)
  set(_km_${item} "")
endforeach()
file(STRINGS ${KEYMASTER_PROVISIONING_FILE} _km_lines)
foreach(line IN LISTS _km_lines)
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z0-9_]+)[ \t]+([0-9a-fA-F]+)[ \t]*$" OR
     NOT CMAKE_MATCH_1 IN_LIST _km_items)
    string(SUBSTRING "${line}" 0 40 _km_head)
    message(FATAL_ERROR "keymaster_ta: ${KEYMASTER_PROVISIONING_FILE}: "
      "unexpected line '${_km_head}...'; ${_km_howto}")
  endif()
  set(_km_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
# Each item becomes KM_<ITEM>_BYTES (a C initialiser list) and KM_<ITEM>_LEN.
# DER items must start with a SEQUENCE and fit the TA's 2048-byte caches.
foreach(item IN LISTS _km_items)
  unset(bad)
  set(hex "${_km_${item}}")
  string(LENGTH "${hex}" digits)
  math(EXPR len "${digits} / 2")
  math(EXPR odd "${digits} % 2")
  if(item STREQUAL keyblob_wrapping_key)
    if(NOT len EQUAL 16)
      set(bad "must be 16 bytes")
    endif()
  elseif(len EQUAL 0 OR len GREATER 2048 OR NOT hex MATCHES "^30")
    set(bad "must be DER of 1 to 2048 bytes")
  endif()
  if(odd OR DEFINED bad)
    if(NOT DEFINED bad)
      set(bad "has an odd number of hex digits")
    endif()
    message(FATAL_ERROR "keymaster_ta: ${KEYMASTER_PROVISIONING_FILE}: "
      "${item} missing or malformed (${bad}); ${_km_howto}")
  endif()
  string(TOUPPER ${item} ITEM)
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," KM_${ITEM}_BYTES "${hex}")
  set(KM_${ITEM}_LEN ${len})
endforeach()
set(KEYMASTER_KEYBLOB_WRAPPING_KEY_BYTES ${KM_KEYBLOB_WRAPPING_KEY_BYTES})
configure_file(${_km_templates}/vx_keyblob_key.h.in ${KM_GENERATED_DIR}/vx_keyblob_key.h @ONLY)
configure_file(${_km_templates}/vx_attestation_fallback.h.in
               ${KM_GENERATED_DIR}/vx_attestation_fallback.h @ONLY)
