# The dynamic symbol table of libvorlek.so defines exactly the names of its C interface.
# Run as: cmake -DLIBRARY=<libvorlek.so> -DNM=<nm> -P CheckExports.cmake
set(expected
    AssignFunction AssignFwProgressFunction InitializeConfig ReleaseConfig RxIpData
    ShowDllFormModal getModuleInfo getProc openFirmwareFile setFieldValue silentConnect
    silentDisconnect silentRead silentWrite writeFirmware)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE table RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${LIBRARY}: ${error}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
    # "<address> <type> <name>"
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
list(SORT expected)
if(NOT names STREQUAL expected)
    string(REPLACE ";" " " names "${names}")
    message(FATAL_ERROR "libvorlek.so defines: ${names}\nexpected exactly its interface")
endif()
