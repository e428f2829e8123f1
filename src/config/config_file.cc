#include "config/config_file.h"

#include <rapidxml/rapidxml_print.hpp>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>

#include "util/xml_limits.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace brixa {
namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;
constexpr int64_t kStaleNewFileSeconds = 60;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && MatchAt(a.data(), b.data(), a.size(), true);
}

bool ReadWholeFile(const std::string& path, std::vector<char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool StartsWithByteOrderMark(const std::vector<char>& bytes) {
  return bytes.size() >= kByteOrderMarkSize &&
         std::equal(kUtf8ByteOrderMark, kUtf8ByteOrderMark + kByteOrderMarkSize, bytes.begin());
}

bool IsTextNode(const XmlNode* node) {
  return node->type() == rapidxml::node_data || node->type() == rapidxml::node_cdata;
}

// The printer's lines end in LF; the file's end in CR LF on every platform.
std::string PrintedWithCrLf(const XmlNode& document) {
  std::string printed;
  rapidxml::print(std::back_inserter(printed), document, 0);
  std::string bytes;
  bytes.reserve(printed.size() + printed.size() / 16);
  // A line feed that a carriage return already precedes is kept as it is,
  // so that a text carried over from a CR LF file reads back unchanged.
  for (char c : printed) {
    if (c == '\n' && (bytes.empty() || bytes.back() != '\r')) bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// Writes the whole text in one call from the file's start, flushes it to
// disk and closes the file; false, with the system's reason of the first
// failure, on any failure.
bool WriteDurably(WritableFile& file, const std::string& bytes, std::string* reason) {
  bool written = file.Append(bytes, reason) && file.Sync(reason);
  bool closed = file.Close(written ? reason : nullptr);
  return written && closed;
}

// The length of the file at path; false when it cannot be read.
bool FileLength(const std::string& path, uint64_t* length) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  *length = static_cast<uint64_t>(in.tellg());
  return true;
}

// The new text over the old one, so that the file is at every moment the
// old text or the new one, which a killed process cannot break: the room for
// the new text is had first (a shorter file grows with blanks after its root
// element, still the old document), then the new text, padded with blanks
// after its root element to at least the old length, goes over the old one
// in one write. Nothing is cut off, so no old bytes can follow the new text.
SaveResult RewriteInPlace(Env* env, WritableFile& original, const std::string& target, const std::string& bytes,
                          std::string* reason) {
  std::string why;
  uint64_t old_length = 0;
  if (!FileLength(target, &old_length)) {
    *reason = "在原文件上改写前读不到文件的长度，文件未动";
    return SaveResult::kFailed;
  }
  if (!env->ReserveFileSpace(target, bytes.size(), &why)) {
    *reason = "在原文件上改写需要" + std::to_string(bytes.size()) + "字节，预留失败，文件未动:" + why;
    return SaveResult::kFailed;
  }
  std::string padded = bytes;
  if (padded.size() < old_length) padded.append(old_length - padded.size(), ' ');
  if (WriteDurably(original, padded, &why)) return SaveResult::kRewrittenInPlace;
  *reason = "在原文件上改写失败:" + why;
  return SaveResult::kFailed;
}

// The folder part of a path, up to and without its last separator.
std::string FolderOf(const std::string& path) {
  const std::size_t end = path.find_last_of(std::string("/") + kPathSeparator);
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

// Files that an earlier writer made beside the target and left when it was
// killed; a writer at work now has touched its own within the minute.
void RemoveStaleNewFiles(Env* env, const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string prefix = target.substr(folder.empty() ? 0 : folder.size() + 1) + kNewFileMarker;
  for (const std::string& entry : env->ListDirectory(folder)) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder.empty() ? entry : folder + kPathSeparator + entry;
    int64_t age = 0;
    if (env->FileAgeSeconds(path, &age) && age > kStaleNewFileSeconds) env->RemoveFile(path);
  }
}

// The new text in a file of its own beside the target, renamed over it with
// the target's access rights, owner and group.
bool ReplaceByNewFile(Env* env, std::unique_ptr<WritableFile> file, const std::string& temporary,
                      const std::string& target, const std::string& bytes, std::string* reason) {
  bool saved = WriteDurably(*file, bytes, reason) && env->CopyPermissions(target, temporary, reason) &&
               env->RenameFile(temporary, target, reason);
  if (!saved) env->RemoveFile(temporary);
  return saved;
}

}  // namespace

const char kConfigFileName[] = "if-config.xml";

std::string ConfigFilePath(const std::string& dir) {
  const std::string name = kConfigFileName;
  std::vector<std::string> entries = Env::Current()->ListDirectory(dir);
  std::string chosen = name;
  if (std::find(entries.begin(), entries.end(), name) == entries.end()) {
    // Several spellings can exist where case matters; take the same one every time.
    std::sort(entries.begin(), entries.end());
    auto match = std::find_if(entries.begin(), entries.end(),
                              [&](const std::string& entry) { return SameNameIgnoringCase(entry, name); });
    if (match != entries.end()) chosen = *match;
  }
  return dir + kPathSeparator + chosen;
}

bool ConfigDocument::Load(const std::string& path) {
  std::setlocale(LC_CTYPE, "");
  document_.clear();
  bytes_.clear();
  if (!ReadWholeFile(path, &bytes_)) return false;
  if (StartsWithByteOrderMark(bytes_)) bytes_.erase(bytes_.begin(), bytes_.begin() + kByteOrderMarkSize);
  bytes_.push_back('\0');
  if (!XmlWithinLimits(bytes_.data())) {
    bytes_.clear();
    return false;
  }
  try {
    document_.parse<0>(bytes_.data());
  } catch (const rapidxml::parse_error&) {
    document_.clear();
    bytes_.clear();
    return false;
  }
  return true;
}

XmlNode* ConfigDocument::FirstElement() const {
  for (XmlNode* node = document_.first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) return node;
  }
  return nullptr;
}

XmlNode* ConfigDocument::Child(const XmlNode* parent, const char* name) const {
  if (parent == nullptr) return nullptr;
  const std::size_t size = std::char_traits<char>::length(name);
  for (XmlNode* node = parent->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element && node->name_size() == size &&
        std::equal(name, name + size, node->name())) {
      return node;
    }
  }
  return nullptr;
}

XmlNode* ConfigDocument::Root() const { return const_cast<rapidxml::xml_document<char>*>(&document_); }

void ConfigDocument::MoveToEndWithText(XmlNode* parent, XmlNode* old_child, const std::string& text) {
  // The name's bytes belong to the document, so the new element can share them.
  XmlNode* element = document_.allocate_node(rapidxml::node_element, old_child->name(), nullptr,
                                             old_child->name_size(), 0);
  if (!text.empty()) {
    char* value = document_.allocate_string(nullptr, text.size() + 1);
    std::copy(text.begin(), text.end(), value);
    value[text.size()] = '\0';
    element->value(value, text.size());
    element->append_node(document_.allocate_node(rapidxml::node_data, nullptr, value, 0, text.size()));
  }
  parent->remove_node(old_child);
  parent->append_node(element);
}

SaveResult ConfigDocument::Save(const std::string& path, std::string* reason) const {
  std::string unused;
  if (reason == nullptr) reason = &unused;
  const std::string bytes = PrintedWithCrLf(document_);
  Env* env = Env::Current();
  const std::string target = env->ResolveLinks(path);
  std::string why;
  std::unique_ptr<WritableFile> original = env->OpenForRewrite(target, &why);
  if (original == nullptr) {
    *reason = "不能打开文件写入:" + why;
    return SaveResult::kFailed;
  }
  RemoveStaleNewFiles(env, target);
  std::string temporary;
  // Without a new file beside the target the text goes over the old one.
  std::unique_ptr<WritableFile> file = env->NewFileBeside(target, &temporary, nullptr);
  if (file == nullptr) return RewriteInPlace(env, *original, target, bytes, reason);
  // Closed unchanged before the rename: Windows does not replace an open file.
  original->Close(nullptr);
  original.reset();
  if (ReplaceByNewFile(env, std::move(file), temporary, target, bytes, &why)) return SaveResult::kReplaced;
  *reason = "写入新文件并替换原文件失败:" + why;
  return SaveResult::kFailed;
}

std::string ElementText(const XmlNode* element) {
  if (element == nullptr) return std::string();
  for (const XmlNode* node = element->first_node(); node != nullptr; node = node->next_sibling()) {
    if (IsTextNode(node)) return std::string(node->value(), node->value_size());
  }
  return std::string();
}

}  // namespace brixa
