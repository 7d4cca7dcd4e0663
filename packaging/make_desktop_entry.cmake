# Writes the desktop entry with the MIME types of every format that is read,
# as glassmere-cli lists them from the format records. Run with
#   cmake -DCLI=<glassmere-cli> -DIN=<template> -DOUT=<entry> -P make_desktop_entry.cmake
execute_process(COMMAND ${CLI} formats --mime-types
                OUTPUT_VARIABLE GLASSMERE_MIME_TYPES
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glassmere-cli formats --mime-types failed (${status}): ${errors}")
endif()
string(STRIP "${GLASSMERE_MIME_TYPES}" GLASSMERE_MIME_TYPES)
configure_file(${IN} ${OUT} @ONLY)
