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

// The name of the host's configuration file.
extern const char kConfigFileName[];

// The path of the configuration file in `dir`: dir, the platform's separator
// and the name of an existing entry that equals kConfigFileName without
// regard to ASCII case (the exact name first, where case matters and several
// exist); when there is none, kConfigFileName itself. The logger and the
// settings loader both find the file through this one look-up.
std::string ConfigFilePath(const std::string& dir);

// How a save ended.
enum class SaveResult {
  kReplaced,           // a new file beside the old one was renamed over it
  kRewrittenInPlace,   // the folder allowed no new file: the old one was rewritten
  kFailed,             // nothing could be written; the file is as it was
};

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
  // over the file at path, or over the file a symbolic link there points to.
  // The file must exist and be writable, else nothing is written. The text
  // goes into a file of this writer's own beside it (created exclusively, so
  // concurrent writers in other threads or processes never share one),
  // flushed to disk, given the original's access rights, owner and group,
  // and renamed over it, so that a reader sees the old file or the new one,
  // never half of one. When the folder allows no new file, the original is
  // rewritten in place instead, so that it is at every moment the old text
  // or the new one, however the process ends: the room for the new text is
  // had first (a shorter file grows with blanks, still the old document),
  // then the text, padded with blanks after the root element to at least
  // the old length, goes over the old one in one write and is flushed;
  // nothing is cut off. On failure the original reads as it was (blanks
  // after its end aside; a failed write after the reservation excepted),
  // no new file remains, and *reason, when given, says what
  // failed. Files of the writer's kind beside the original (Env's
  // kNewFileMarker) older than a minute, left by a writer that was killed,
  // are removed first. Goes through Env::Current().
  SaveResult Save(const std::string& path, std::string* reason = nullptr) const;

 private:
  std::vector<char> bytes_;
  rapidxml::xml_document<char> document_;
};

// The value of an element: the bytes of its first text child (character data
// or a CDATA section, whichever comes first) exactly as they stand between
// the tags, entity references translated; empty for an element without text
// and for a null element.
std::string ElementText(const XmlNode* element);

}  // namespace brixa

#endif  // BRIXA_CONFIG_CONFIG_FILE_H_
