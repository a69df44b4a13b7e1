# Removes every coverage data file (*.gcda) under FOLDER.
file(GLOB_RECURSE data_files "${FOLDER}/*.gcda")
if(data_files)
  file(REMOVE ${data_files})
endif()
