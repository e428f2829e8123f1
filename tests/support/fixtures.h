// Pieces that the tests of the built plug-in share: where it lies, answers
// of a query library, and cipher texts.
#ifndef BRIXA_TESTS_SUPPORT_FIXTURES_H_
#define BRIXA_TESTS_SUPPORT_FIXTURES_H_

#include <string>
#include <vector>

namespace brixa::testing {

// The plug-in of the build, in the output folder.
std::string PluginPath();

// A DATAPACKET answer as a query library gives it: one FIELD per name (type
// 1, width 20), one ROW per list of values, matched to the fields by
// position. Values go in as they are: escape them first where needed.
std::string Packet(const std::vector<std::string>& fields, const std::vector<std::vector<std::string>>& rows);

// The stored form of a password under a key text.
std::string CipherText(const std::string& key, const std::string& password);

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_FIXTURES_H_
