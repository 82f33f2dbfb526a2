# Header-only libraries of the build machine for a cross build. Their folder is reached through a
# link of its own in the build directory, so the target sees those headers and none of the build
# machine's other ones (its C library's above all).
include_guard(GLOBAL)

set(TORVI_BUILD_MACHINE_INCLUDE /usr/include CACHE PATH
    "Where the build machine's header-only libraries (nlohmann-json, CLI11) are")

# torvi_header_only(TARGET HEADER ENTRY): TARGET, an interface library for ENTRY of the build
# machine's include directory (a folder of headers, or a header of its own); HEADER must be there.
function(torvi_header_only target header entry)
  if(TARGET ${target})
    return()
  endif()
  if(NOT EXISTS ${TORVI_BUILD_MACHINE_INCLUDE}/${header})
    message(FATAL_ERROR "${TORVI_BUILD_MACHINE_INCLUDE}/${header} not found: install the "
                        "package of ${entry} (scripts/setup.sh lists it)")
  endif()
  string(MAKE_C_IDENTIFIER ${target} name)
  set(root ${CMAKE_BINARY_DIR}/header-only/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${TORVI_BUILD_MACHINE_INCLUDE}/${entry} ${root}/${entry} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${root})
endfunction()
