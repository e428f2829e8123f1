// Access to the host's configuration file if-config.xml: finding it, reading
// it into a RapidXml document and writing a changed document back.
//
// A ConfigDocument owns its bytes and its nodes; node pointers stay valid
// while the document lives. Documents are not shared between threads.
#ifndef BRIXA_CONFIG_CONFIG_FILE_H_
#define BRIXA_CONFIG_CONFIG_FILE_H_

#include <rapidxml/rapidxml.hpp>

#include <string>
#include <vector>

namespace brixa {

using XmlNode = rapidxml::xml_node<char>;

// The path of the configuration file in `dir`: dir, the platform's separator
// and the name of an existing entry that equals `name` without regard to
// ASCII case; when there is none, `name` itself. The logger asks for
// "if-config.XML", the settings loader for "if-config.xml": both reach the
// same file.
std::string ConfigFilePath(const std::string& dir, const std::string& name);

class ConfigDocument {
 public:
  ConfigDocument() = default;
  ConfigDocument(const ConfigDocument&) = delete;
  ConfigDocument& operator=(const ConfigDocument&) = delete;

  // Sets the character-type locale to the user's default, reads the whole
  // file as bytes (a UTF-8 byte order mark is skipped) and parses it with
  // RapidXml's default flags. False when the file cannot be read or is not
  // well-formed; the document is then empty.
  bool Load(const std::string& path);

  // The document's first element whatever its name, or null.
  XmlNode* FirstElement() const;
  // The first child element of `parent` named exactly `name`, or null. A
  // null parent gives null, so look-ups can be chained.
  XmlNode* Child(const XmlNode* parent, const char* name) const;
  // The document itself, whose children are the top-level elements.
  XmlNode* Root() const;

  // Replaces `old_child` of `parent` with a new last child of the same name,
  // without attributes, holding `text`.
  void MoveToEndWithText(XmlNode* parent, XmlNode* old_child, const std::string& text);

  // Writes the document with RapidXml's printer (flags 0, CR LF line ends)
  // over the file at path without ever leaving it half-written: the
  // temporary file path + ".tmp" is written, flushed to disk, given the
  // original's permissions and renamed over it. False, with the original
  // untouched and no temporary file left, when any step fails or the
  // original cannot be opened for writing. Goes through Env::Current().
  bool Save(const std::string& path) const;

 private:
  std::vector<char> bytes_;
  rapidxml::xml_document<char> document_;
};

// The value of an element: the bytes of its first text child (character data
// or a CDATA section, whichever comes first) exactly as they stand between
// the tags, entity references translated; empty for an element without text
// and for a null element.
std::string ElementText(const XmlNode* element);

// The lenient decimal rule: leading white space, an optional sign, digits up
// to the first other character; no digits gives 0.
int ParseLenientInt(const std::string& text);

}  // namespace brixa

#endif  // BRIXA_CONFIG_CONFIG_FILE_H_
