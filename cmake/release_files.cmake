# cmake -DFROM=DIR -DTO=DIR -P release_files.cmake
#   copies the packages that cpack left in FROM (a build for another
#   architecture) into TO;
# cmake -DTO=DIR -P release_files.cmake
#   writes TO/SHA256SUMS, the checksums of every package in TO, in the form
#   that `sha256sum -c` reads, sorted by name.
set(patterns v3upgrade*.deb v3upgrade*.tar.gz v3upgrade*.zip)
if(DEFINED FROM)
  list(TRANSFORM patterns PREPEND ${FROM}/)
  file(GLOB packages LIST_DIRECTORIES false RELATIVE ${FROM} ${patterns})
  foreach(package IN LISTS packages)
    file(COPY_FILE ${FROM}/${package} ${TO}/${package})
  endforeach()
  return()
endif()
list(TRANSFORM patterns PREPEND ${TO}/)
file(GLOB packages LIST_DIRECTORIES false RELATIVE ${TO} ${patterns})
list(SORT packages)
set(sums)
foreach(package IN LISTS packages)
  file(SHA256 ${TO}/${package} sum)
  string(APPEND sums "${sum}  ${package}\n")
endforeach()
file(WRITE ${TO}/SHA256SUMS "${sums}")
message(STATUS "SHA256SUMS of ${packages}")
