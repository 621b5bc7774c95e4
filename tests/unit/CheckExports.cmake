# Checks that a built library defines exactly the dynamic symbols it should:
# plugMain and SetLogCallback for the FFGL plug-in, the f0r_* functions for the
# frei0r filter. A host finds nothing else, and no internal function of ours
# can clash with a host's or another plug-in's symbols.
# Usage: cmake -DNM=<nm> -DLIBRARY=<path> [-DEXPECTED=<sorted,comma,list>] -P CheckExports.cmake
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "CheckExports: no library at '${LIBRARY}'")
endif()
if(NOT NM)
  set(NM nm)
endif()
if(NOT EXPECTED)
  set(EXPECTED "SetLogCallback,plugMain")
endif()
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${NM} failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${dump}")
set(names)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; version definitions carry no address and type A.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "CheckExports: cannot read nm line '${line}'")
  endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL EXPECTED)
  message(FATAL_ERROR "CheckExports: expected exactly '${EXPECTED}', found '${names}'")
endif()
message(STATUS "CheckExports: ${LIBRARY} exports ${EXPECTED} only")
