# Writes Quillet.sxs.manifest, the assembly manifest that lets a client use Quillet.dll
# without registration (registration-free activation). Every identifier comes from the
# interface definition, so the manifest cannot drift from the type library.
#
#   cmake -DIDL=server/Quillet.idl -DOUTPUT=Quillet.sxs.manifest -DVERSION=1.0.0.0
#         -DARCH=amd64|x86 -DDLL=Quillet.dll -P cmake/QuilletSxsManifest.cmake
#
# The manifest lists the creatable class (comClass), the type library (typelib) and, for
# every interface a client may call across apartments, the system's marshaller for it
# (comInterfaceExternalProxyStub), just as registration writes Interface\{IID} rows.

foreach(var IDL OUTPUT VERSION ARCH DLL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "QuilletSxsManifest.cmake: ${var} is not set")
    endif()
endforeach()

# The universal marshaller for dual and oleautomation interfaces, and the one for pure
# dispatch interfaces: what the system's type-library registration names for each.
set(typelib_marshaller "{00020424-0000-0000-C000-000000000046}")
set(dispatch_marshaller "{00020420-0000-0000-C000-000000000046}")
# The server registers its class for the apartment model (its class factory's rule).
set(threading_model "Apartment")

file(READ "${IDL}" idl)
# Comments may hold brackets; drop them before looking for attribute blocks.
string(REGEX REPLACE "//[^\n]*" "" idl "${idl}")
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" idl "${idl}")

set(blank " \t\r\n")
set(ws "[${blank}]")
set(declaration_pattern "\\[([^]]*)\\]${ws}*(library|coclass|interface|dispinterface)${ws}+([A-Za-z_][A-Za-z0-9_]*)")
string(REGEX MATCHALL "${declaration_pattern}" declarations "${idl}")

function(quillet_attribute attributes name out)
    if(attributes MATCHES "(^|[,${blank}])${name}${ws}*\\(([^)]*)\\)")
        string(STRIP "${CMAKE_MATCH_2}" value)
        string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
        set(${out} "${value}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

function(quillet_xml_escape text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(library_name "")
set(classes "")
set(proxies "")
foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "${declaration_pattern}" ignored "${declaration}")
    set(attributes "${CMAKE_MATCH_1}")
    set(kind "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    quillet_attribute("${attributes}" uuid uuid)
    # A reference inside a coclass body ("[default] interface IFormion;") has no uuid.
    if(uuid STREQUAL "")
        continue()
    endif()
    string(TOUPPER "{${uuid}}" guid)
    if(kind STREQUAL "library")
        if(NOT library_name STREQUAL "")
            message(FATAL_ERROR "${IDL}: more than one library")
        endif()
        set(library_name "${name}")
        set(library_guid "${guid}")
        quillet_attribute("${attributes}" version library_version)
    elseif(kind STREQUAL "coclass")
        quillet_attribute("${attributes}" helpstring description)
        list(APPEND classes "${name}|${guid}|${description}")
    elseif(kind STREQUAL "dispinterface")
        list(APPEND proxies "${name}|${guid}|${dispatch_marshaller}")
    elseif(attributes MATCHES "(^|[,${blank}])(dual|oleautomation)([,${blank}]|$)")
        list(APPEND proxies "${name}|${guid}|${typelib_marshaller}")
    endif()
endforeach()
if(library_name STREQUAL "" OR library_version STREQUAL "" OR NOT classes)
    message(FATAL_ERROR "${IDL}: no library with a version and a coclass found")
endif()

set(body "")
foreach(class IN LISTS classes)
    string(REPLACE "|" ";" fields "${class}")
    list(GET fields 0 name)
    list(GET fields 1 guid)
    list(GET fields 2 description)
    quillet_xml_escape("${description}" description)
    # The ProgID is "<library>.<class>", as the server's own registration writes it.
    string(APPEND body "    <comClass clsid=\"${guid}\" progid=\"${library_name}.${name}\" "
                       "threadingModel=\"${threading_model}\" tlbid=\"${library_guid}\" "
                       "description=\"${description}\"/>\n")
endforeach()
string(APPEND body "    <typelib tlbid=\"${library_guid}\" version=\"${library_version}\" helpdir=\"\"/>\n")

set(proxy_lines "")
foreach(proxy IN LISTS proxies)
    string(REPLACE "|" ";" fields "${proxy}")
    list(GET fields 0 name)
    list(GET fields 1 guid)
    list(GET fields 2 marshaller)
    string(APPEND proxy_lines "  <comInterfaceExternalProxyStub name=\"${name}\" iid=\"${guid}\" "
                              "tlbid=\"${library_guid}\" proxyStubClsid32=\"${marshaller}\"/>\n")
endforeach()

set(manifest "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>
<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">
  <assemblyIdentity type=\"win32\" name=\"${library_name}.sxs\" version=\"${VERSION}\" processorArchitecture=\"${ARCH}\"/>
  <file name=\"${DLL}\">
${body}  </file>
${proxy_lines}</assembly>
")
# Rewritten only when it changes, so what depends on it is not rebuilt for nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${manifest}" @ONLY)
