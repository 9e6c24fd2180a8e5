// Test helper: what only root may set up (files of other users), set up by a normal user too.
#pragma once

#include <functional>
#include <string>

namespace mctest::testing {

// What RunAsRoot did: the value `body` returned, or why this machine gives the user no root.
struct TAsRoot {
  int result = 0;
  std::string unavailable;  // empty when `body` ran
};

// Runs `body` as root: in this process when the tests run as root, else in a child that is root
// of a user namespace of its own. There the tests' user is 0 and its subordinate ids (from
// /etc/subuid and /etc/subgid, mapped by newuidmap and newgidmap) are 1 and up, so the child may
// give files to other users and become one of them; seen from outside, those users are still not
// the tests' user. `body`'s value (0 to 255) is the child's exit status.
TAsRoot RunAsRoot(const std::function<int()>& body);

}  // namespace mctest::testing
