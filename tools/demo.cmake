# Makes a sample folder, runs the program in it, and shows the result.
# Run by the "demo" target with PROGRAM, MAKE_SAMPLE, SHOW_RECORD and FOLDER set.
execute_process(COMMAND ${MAKE_SAMPLE} ${FOLDER} 8 12 COMMAND_ERROR_IS_FATAL ANY)
message("\nSample folder: ${FOLDER} (TEAM.DAT of 8 records, PLAYER.DAT of 12)")
message("\n$ v3upgrade")
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${FOLDER} OUTPUT_VARIABLE output
                COMMAND_ERROR_IS_FATAL ANY)
# The progress line rewrites itself with carriage returns; show them as \r.
string(REPLACE "\r" "\\r" shown "${output}")
message("${shown}")
message("(each \\r is a carriage return: on a terminal each update overwrites the one before)\n")
message("$ v3upgrade   (again: nothing left to do)")
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${FOLDER} COMMAND_ERROR_IS_FATAL ANY)

message("\nTeam record 2, before and after (bytes 495-573 are the new team block):")
execute_process(COMMAND ${SHOW_RECORD} ${FOLDER}/TEAM.DAT 496 2 COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${SHOW_RECORD} ${FOLDER}/TEAMV3.DAT 574 2 COMMAND_ERROR_IS_FATAL ANY)
message("\nPlayer record 2, before and after (the time texts at 206, 212, 218 and 224 become")
message("16-bit values at 206, 208, 218 and 220, least significant byte first):")
execute_process(COMMAND ${SHOW_RECORD} ${FOLDER}/PLAYER.DAT 304 2 --time-texts
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${SHOW_RECORD} ${FOLDER}/PLAYERV3.DAT 304 2 --time-values
                COMMAND_ERROR_IS_FATAL ANY)

file(GLOB files RELATIVE ${FOLDER} ${FOLDER}/*)
message("\nFiles in the folder now:")
foreach(name IN LISTS files)
  file(SIZE ${FOLDER}/${name} size)
  message("  ${name}  ${size} bytes")
endforeach()
