// Checks made inside a child process, the statement of a death test: the
// child's exit status can say only "all held" or not, so each check that
// fails writes its own message to standard error, which the death test
// shows with its failure.
#ifndef BRIXA_TESTS_SUPPORT_CHILD_CHECKS_H_
#define BRIXA_TESTS_SUPPORT_CHILD_CHECKS_H_

#include <gtest/gtest.h>

#include <string>

namespace brixa::testing {

class ChildChecks {
 public:
  void Expect(bool held, const std::string& what);
  template <typename Actual, typename Expected>
  void ExpectEq(const Actual& actual, const Expected& expected, const std::string& what) {
    Expect(actual == expected, what + ": " + ::testing::PrintToString(actual) + ", expected " +
                                   ::testing::PrintToString(expected));
  }
  // Ends the child: status 0 when every check held, else 1.
  [[noreturn]] void Exit() const;

 private:
  bool failed_ = false;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_CHILD_CHECKS_H_
