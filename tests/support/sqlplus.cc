// A stand-in for the Oracle client's sqlplus: whatever its arguments, prints
// the text of the environment variable BRIXA_TEST_SQLPLUS_OUTPUT unchanged
// (nothing when it is not set), so that a test scripts the version banner.
// Tests put a copy named sqlplus first on PATH.
#include <cstdio>
#include <cstdlib>

int main() {
  const char* banner = std::getenv("BRIXA_TEST_SQLPLUS_OUTPUT");
  if (banner != nullptr) std::fputs(banner, stdout);
  return 0;
}
