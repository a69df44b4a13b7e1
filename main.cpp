#include "upgrade/upgrade_run.h"

// Arguments are ignored: the program always does the same one job.
int main() {
  v3::upgrade_run();
  return 0;
}
