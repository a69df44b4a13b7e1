// The claim on POSIX systems: a flock on the folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/claim.h"
#include "platform/posix_common.h"

namespace v3::platform {
namespace {

// The descriptor of the folder that holds the claim (claim_folder), or -1.
int claim_descriptor = -1;

}  // namespace

claim_result claim_folder(std::FILE* /*old_file*/) {
  // flock rather than fcntl locks: it takes an exclusive lock through a
  // descriptor opened for reading only, as a folder's must be, and belongs
  // to the open file, not to the process.
  const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return claim_result::unclaimed;
  int result = -1;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    claim_descriptor = fd;
    return claim_result::claimed;
  }
  const bool busy = errno == EWOULDBLOCK;
  (void)close(fd);
  return busy ? claim_result::busy : claim_result::unclaimed;
}

void end_claim() {
  if (claim_descriptor < 0) return;
  // Unlocked before the close, so that a close that fails (and may leave
  // the descriptor open) cannot keep the next pass from the claim.
  (void)flock(claim_descriptor, LOCK_UN);
  (void)close(claim_descriptor);
  claim_descriptor = -1;
}

}  // namespace v3::platform
