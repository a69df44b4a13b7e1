// The upgrade run: one invocation of the program, which brings "TEAM.DAT"
// and "PLAYER.DAT" in the current folder to their V3 layout as "TEAMV3.DAT"
// and "PLAYERV3.DAT".
#pragma once

namespace v3 {

// Makes the process safe however it was started (closed standard
// descriptors, a console that goes away, size limits, interrupting signals:
// platform::prepare_process), then runs the team pass, then the player pass,
// whatever became of the team pass. Reports everything on standard output.
// Last, when the program has a visible console window of its own (started
// from Explorer on Windows), it asks for a key before that window closes
// (console_window.h). Arguments, environment and settings play no part.
void upgrade_run();

// The team pass: "TEAM.DAT" into "TEAMV3.DAT". All it prints has been handed
// to standard output when it returns.
void upgrade_teams();

// The player pass: "PLAYER.DAT" into "PLAYERV3.DAT". All it prints has been
// handed to standard output when it returns.
void upgrade_players();

}  // namespace v3
