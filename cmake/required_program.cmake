# v3upgrade_required_program(VARIABLE PROGRAM DEBIAN_PACKAGE [find_program options])
# Finds PROGRAM (into the cache entry VARIABLE), or ends the configuration
# with an error that names the Debian package that brings it: a newcomer
# knows what to install, not only what is missing.
function(v3upgrade_required_program variable program package)
  find_program(${variable} ${program} ${ARGN})
  if(NOT ${variable})
    message(FATAL_ERROR "No ${program}, which this build needs "
                        "(on Debian: apt-get install ${package})")
  endif()
endfunction()
