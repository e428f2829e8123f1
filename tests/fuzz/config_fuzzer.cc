// if-config.xml as the plug-in reads it: the three reads of the logger as it
// is made, then LoadDbConfig with its write-back. The file is rewritten
// exactly when its db section holds a plain-text password that the cipher
// takes; the rewritten file parses again, holds the same elements with db
// ending in the cipher text (and the key text in use), and a second load
// gives the same password and leaves the file as it is: when db names each
// of the two keys once (else the next load finds the other one) and the key
// text stays as it was (it is all that its element holds, and no line feed
// in it lacks the carriage return that the rewrite would add).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/cipher.h"
#include "config/config_file.h"
#include "db/db_settings.h"
#include "fuzz_support.h"
#include "log/log.h"

namespace brixa::fuzz {
namespace {

// The db section as LoadDbConfig finds it; null where it finds nothing.
struct DbSection {
  XmlNode* db = nullptr;
  XmlNode* password = nullptr;
  XmlNode* encryptkey = nullptr;
  bool complete = false;  // all four keys are there
};

DbSection FindDb(const ConfigDocument& document) {
  DbSection section;
  section.db = document.Child(document.FirstElement(), "db");
  section.password = document.Child(section.db, "password");
  section.encryptkey = document.Child(section.db, "encryptkey");
  section.complete = document.Child(section.db, "dbname") != nullptr &&
                     document.Child(section.db, "username") != nullptr && section.password != nullptr &&
                     section.encryptkey != nullptr;
  return section;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A rewrite puts a carriage return before every line feed, also inside
// texts and values.
std::string WithoutCr(const char* text, std::size_t size) {
  std::string kept;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != '\r') kept += text[i];
  }
  return kept;
}

// Adds one part to an entry of the element list; parts are separated by
// NUL bytes, which no part holds.
void Add(std::string& entry, std::string_view part) {
  entry += '\0';
  entry += part;
}

// One node of the element list: the depth, name and attributes of an
// element, or a CDATA section; and an element's text when that is its only
// child. A rewrite prints such a text on the element's line as it was, and
// every other text on lines of its own, where adjacent ones run together.
struct Entry {
  std::string node;
  std::optional<std::string> text;
};

void ListElements(const XmlNode& parent, int depth, const std::set<const XmlNode*>& skipped, std::vector<Entry>& list) {
  for (const XmlNode* node = parent.first_node(); node != nullptr; node = node->next_sibling()) {
    if (skipped.count(node) != 0 || node->type() == rapidxml::node_data) continue;
    Entry& entry = list.emplace_back();
    entry.node = std::to_string(depth);
    if (node->type() == rapidxml::node_cdata) {
      Add(entry.node, "cdata");
      Add(entry.node, WithoutCr(node->value(), node->value_size()));
      continue;
    }
    Add(entry.node, std::string_view(node->name(), node->name_size()));
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
      Add(entry.node, std::string_view(a->name(), a->name_size()));
      Add(entry.node, WithoutCr(a->value(), a->value_size()));
    }
    const XmlNode* child = node->first_node();
    if (child != nullptr && child->next_sibling() == nullptr && child->type() == rapidxml::node_data) {
      entry.text = WithoutCr(child->value(), child->value_size());
    }
    ListElements(*node, depth + 1, skipped, list);
  }
}

std::vector<Entry> Elements(const ConfigDocument& document, const std::set<const XmlNode*>& skipped) {
  std::vector<Entry> list;
  ListElements(*document.Root(), 0, skipped, list);
  return list;
}

// The same elements and CDATA sections, and the same text wherever the
// file had an element's text alone.
bool SameElements(const std::vector<Entry>& before, const std::vector<Entry>& after) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].node != after[i].node || (before[i].text && before[i].text != after[i].text)) return false;
  }
  return true;
}

// What the file held before the load, as far as the checks need it.
struct Before {
  bool readable = false;
  std::vector<Entry> elements;  // without the elements a rewrite replaces
  std::string password;
  std::string key;  // the key text in use
  bool key_written = false;
  bool rewrite = false;
  bool single_keys = false;  // db has one password and one encryptkey
  bool key_kept = false;     // the rewrite writes the key text as it is
};

bool HasBareLineFeed(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
  }
  return false;
}

// Whether a rewrite writes the key text back as it reads it: the printer
// lays out every text of an element that holds more than one node.
bool KeyKept(const XmlNode& encryptkey) {
  const XmlNode* child = encryptkey.first_node();
  return (child == nullptr || child->next_sibling() == nullptr) && !HasBareLineFeed(ElementText(&encryptkey));
}

// The number of elements named `name` among the children of `parent`.
int Count(const XmlNode* parent, const char* name) {
  int count = 0;
  for (const XmlNode* node = parent->first_node(name); node != nullptr; node = node->next_sibling(name)) ++count;
  return count;
}

Before ReadBefore(const std::string& path) {
  Before before;
  ConfigDocument document;
  if (!document.Load(path)) return before;
  const DbSection db = FindDb(document);
  before.readable = db.complete;
  if (!db.complete) return before;
  before.password = ElementText(db.password);
  const std::string key = ElementText(db.encryptkey);
  before.key_written = key.empty();
  before.key = key.empty() ? std::string(DefaultEncryptKey()) : key;
  char area[kCipherAreaSize] = {};
  before.rewrite =
      before.password.size() < kCipherTextLength && EncryptPassword(before.key, before.password, area) == 0;
  std::set<const XmlNode*> replaced{db.password};
  if (before.key_written) replaced.insert(db.encryptkey);
  before.elements = Elements(document, replaced);
  before.single_keys = Count(db.db, "password") == 1 && Count(db.db, "encryptkey") == 1;
  before.key_kept = KeyKept(*db.encryptkey);
  return before;
}

// The last `count` child nodes of db, which a rewrite appended.
std::vector<XmlNode*> LastChildren(XmlNode* db, std::size_t count) {
  std::vector<XmlNode*> last;
  for (XmlNode* node = db == nullptr ? nullptr : db->last_node(); node != nullptr && last.size() < count;
       node = node->previous_sibling()) {
    last.insert(last.begin(), node);
  }
  if (last.size() != count) Fail("the rewritten db lacks the appended elements");
  return last;
}

void CheckCipherText(const XmlNode* element, const Before& before) {
  const std::string text = ElementText(element);
  char plain[kCipherAreaSize] = {};
  char padded[kCipherAreaSize] = {};
  std::memcpy(padded, before.password.data(), before.password.size());
  if (std::string_view(element->name(), element->name_size()) != "password" || text.size() != kCipherTextLength ||
      DecryptPassword(text, before.key, plain) != 0 || std::memcmp(plain, padded, kCipherAreaSize) != 0) {
    Fail("the rewritten password is not the cipher text of the password");
  }
}

void CheckRewrite(const std::string& path, const Before& before) {
  ConfigDocument after;
  if (!after.Load(path)) Fail("the rewritten file does not parse");
  XmlNode* db = after.Child(after.FirstElement(), "db");
  const std::vector<XmlNode*> appended = LastChildren(db, before.key_written ? 2 : 1);
  CheckCipherText(appended[0], before);
  if (before.key_written && (std::string_view(appended[1]->name(), appended[1]->name_size()) != "encryptkey" ||
                             ElementText(appended[1]) != before.key)) {
    Fail("the rewritten db does not end with the key text in use");
  }
  if (!SameElements(before.elements, Elements(after, std::set<const XmlNode*>(appended.begin(), appended.end())))) {
    Fail("the rewritten file holds other elements");
  }
}

void CheckSecondLoad(const std::string& path, const Before& before) {
  const std::string rewritten = ReadFile(path);
  if (LoadDbConfig(path) != 0) Fail("the rewritten file does not load");
  if (ReadFile(path) != rewritten) Fail("a second load changed the file");
  if (DbSettings::GetInstance().password != before.password) Fail("a second load gives another password");
}

}  // namespace
}  // namespace brixa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  FuzzHost& host = FuzzHost::Get();
  host.Clear();
  const std::string path = host.ConfigPath();
  const std::string bytes = Bytes(data, size);
  WriteFile(path, bytes);
  brixa::CQZLog::ResetForTesting();
  brixa::CQZLog::GetInstance();
  const Before before = ReadBefore(path);
  if ((brixa::LoadDbConfig(path) == 0) != before.readable) Fail("LoadDbConfig answers otherwise than the file says");
  if ((ReadFile(path) != bytes) != before.rewrite) Fail(before.rewrite ? "no rewrite" : "an unexpected rewrite");
  if (before.rewrite) {
    CheckRewrite(path, before);
    if (before.single_keys && before.key_kept) CheckSecondLoad(path, before);
  }
  return 0;
}
