// Runs a piece of a test with the rights of an ordinary user, for cases that
// need the file system to refuse: root may write a read-only file.
#ifndef BRIXA_TESTS_SUPPORT_UNPRIVILEGED_H_
#define BRIXA_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <functional>
#include <string>

namespace brixa::testing {

// When this process runs as root (POSIX): makes the user "nobody" (65534)
// the owner of `folder`, then runs `body` in a child process that has given
// up root's rights for that user's. Otherwise runs `body` in place. Answers
// what `body` answered (by convention empty when all went as expected, else
// what did not), or why the child could not run it.
std::string RunUnprivileged(const std::string& folder, const std::function<std::string()>& body);

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_UNPRIVILEGED_H_
