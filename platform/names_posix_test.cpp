#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/names.h"
#include "tests/test_folder.h"

namespace v3::platform {
namespace {

using testing::test_folder;

// Only "no such file" and a part of the path that is not a folder mean
// absent: a name the system cannot examine may hide a file, which a plain
// rename would then replace.
TEST(ExamineName, TellsAbsentFromUnknown) {
  const test_folder folder;
  folder.write("FILE", {1});
  std::filesystem::create_symlink("LOOP", folder / "LOOP");
  std::filesystem::create_symlink("NOWHERE", folder / "LINK");
  struct name_case {
    std::string path;
    name_status status;
    const char* why;
  };
  const name_case cases[] = {
      {(folder / "FILE").string(), name_status::present, "a file"},
      {(folder / "LINK").string(), name_status::present, "a link that leads nowhere"},
      {(folder / "NONE").string(), name_status::absent, "nothing there (ENOENT)"},
      {(folder / "FILE" / "X").string(), name_status::absent, "under a file (ENOTDIR)"},
      {(folder / "LOOP" / "X").string(), name_status::unknown, "through a loop of links (ELOOP)"},
      {(folder / std::string(300, 'N')).string(), name_status::unknown,
       "a name too long to examine (ENAMETOOLONG)"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(examine_name(c.path.c_str()), c.status);
  }
}

// Whether a name still leads to the file a stream has open: a link is the
// link itself for a name the program made, and what it leads to for an old
// file reached through one. Nothing there, or another file, is taken over;
// so is a link that leads nowhere when followed.
TEST(NameTakenOver, TellsTheOpenFileFromAnotherAndFollowsLinksWhenAsked) {
  const test_folder folder;
  std::FILE* file = folder.stream("FILE");
  ASSERT_NE(file, nullptr);
  folder.write("OTHER", {1});
  std::filesystem::create_symlink("FILE", folder / "LINK");
  std::filesystem::create_symlink("NOWHERE", folder / "DANGLING");
  struct name_case {
    const char* name;
    link_use links;
    bool taken_over;
    const char* why;
  };
  const name_case cases[] = {
      {"FILE", link_use::examined, false, "the open file itself"},
      {"FILE", link_use::followed, false, "the open file itself, links followed"},
      {"OTHER", link_use::examined, true, "another file"},
      {"OTHER", link_use::followed, true, "another file, links followed"},
      {"NONE", link_use::examined, true, "nothing there"},
      {"NONE", link_use::followed, true, "nothing there, links followed"},
      {"LINK", link_use::examined, true, "a link to the open file, examined itself"},
      {"LINK", link_use::followed, false, "a link to the open file, followed"},
      {"DANGLING", link_use::examined, true, "a link that leads nowhere, examined itself"},
      {"DANGLING", link_use::followed, true, "a link that leads nowhere, followed"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(name_taken_over((folder / c.name).c_str(), file, c.links), c.taken_over);
  }
  std::fclose(file);
}

}  // namespace
}  // namespace v3::platform
