#include "config/config_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace brixa {
namespace {

using testing::ReadBytes;
using testing::TempDir;
namespace fs = std::filesystem;

// A document loaded from bytes written into a fresh folder.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Each call overwrites the same if-config.xml and loads it into the same document_, so a loop
  // can call it again to return to a known state. A failed load is recorded without ending the
  // test.
  XmlNode* LoadText(const std::string& bytes) {
    path_ = dir_.Write("if-config.xml", bytes);
    EXPECT_TRUE(document_.Load(path_)) << bytes;
    return document_.FirstElement();
  }

  // Sorted, because a directory listing comes in no fixed order. Comparing the whole list shows a
  // temporary file left behind as well as a missing one.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names = Env::Default()->ListDirectory(dir_.path());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::string path_;
  ConfigDocument document_;
};

TEST_F(ConfigFileTest, ByteOrderMarkIsSkipped) {
  XmlNode* root = LoadText("\xEF\xBB\xBF<if-config><log><loglevel>2</loglevel></log></if-config>");
  // The lookups are chained without checks in between: Child takes a null parent and ElementText a
  // null node, so a missing step ends as a text that differs from "2" and not as a crash.
  EXPECT_EQ(ElementText(document_.Child(document_.Child(document_.Child(document_.Root(), "if-config"), "log"),
                                        "loglevel")),
            "2");
  EXPECT_EQ(document_.Child(document_.Root(), "if-config"), root);
}

TEST_F(ConfigFileTest, MissingOrMalformedFilesDoNotLoad) {
  EXPECT_FALSE(document_.Load(dir_.File("missing.xml")));
  // In turn: elements left open, an end tag without its closing bracket, text before the root
  // element, and an attribute value without quotes.
  for (std::string bytes : {"<if-config><db>", "<if-config></if-config", "text<if-config/>", "<a b=1/>"}) {
    EXPECT_FALSE(document_.Load(dir_.Write("bad.xml", bytes))) << bytes;
    // A failed load must leave no tree, neither a partial one nor that of an earlier load, since
    // document_ is used for all the cases.
    EXPECT_EQ(document_.FirstElement(), nullptr) << bytes;
  }
}

TEST_F(ConfigFileTest, DeclarationCommentsAndDoctypeLeaveNoNode) {
  XmlNode* root = LoadText(
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!DOCTYPE if-config>\n<!-- settings -->\n"
      "<?host keep?>\n<config><db/></config>");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::string(root->name()), "config");
  // The root element is the very first node, so the declaration, the doctype, the comment and the
  // processing instruction before it left nothing in the tree.
  EXPECT_EQ(document_.Root()->first_node(), root);
  // FirstElement gives the root element under whatever name it has, while Child wants the name
  // asked for, and here the root is called "config".
  EXPECT_EQ(document_.Child(document_.Root(), "if-config"), nullptr);
  EXPECT_NE(document_.Child(root, "db"), nullptr);
}

TEST_F(ConfigFileTest, ChildMatchesNamesWithRegardToCase) {
  XmlNode* root = LoadText("<if-config><DB><x>upper</x></DB><db><x>lower</x></db></if-config>");
  EXPECT_EQ(ElementText(document_.Child(document_.Child(root, "db"), "x")), "lower");
  EXPECT_EQ(ElementText(document_.Child(document_.Child(root, "DB"), "x")), "upper");
  EXPECT_EQ(document_.Child(root, "Db"), nullptr);
  // "d" is a prefix of "db" and must not match: names are compared over their whole length.
  EXPECT_EQ(document_.Child(root, "d"), nullptr);
  EXPECT_EQ(document_.Child(nullptr, "db"), nullptr);
}

TEST_F(ConfigFileTest, ElementTextIsTheFirstTextChildByteForByte) {
  struct Case {
    const char* element;
    std::string text;
  };
  // White space around a text stays, but a text of nothing but white space reads as empty. Text
  // and CDATA count alike as a text child, so whichever comes first wins, and an element before it
  // is passed over. The bytes C3 DC C2 EB come back unchanged, with no conversion between
  // encodings.
  const Case cases[] = {
      {"<v>\n\t\tsecret\n\t</v>", "\n\t\tsecret\n\t"},
      {"<v> 2 </v>", " 2 "},
      {"<v>a &amp; b &lt;&#65;&gt;</v>", "a & b <A>"},
      {"<v>\xC3\xDC\xC2\xEB</v>", "\xC3\xDC\xC2\xEB"},
      {"<v/>", ""},
      {"<v></v>", ""},
      {"<v>   </v>", ""},
      {"<v><![CDATA[x<&y]]></v>", "x<&y"},
      {"<v>first<![CDATA[second]]></v>", "first"},
      {"<v><![CDATA[first]]>second</v>", "first"},
      {"<v><child/>after</v>", "after"},
  };
  for (const Case& c : cases) {
    XmlNode* root = LoadText(std::string("<r>") + c.element + "</r>");
    EXPECT_EQ(ElementText(document_.Child(root, "v")), c.text) << c.element;
  }
  EXPECT_EQ(ElementText(nullptr), "");
}

TEST(ConfigFilePathTest, FindsTheFileWhateverTheCaseOfItsName) {
  struct Case {
    std::vector<std::string> entries;
    std::string expected;
  };
  // In the fourth case the entries only contain the wanted name, which is no match, so the result
  // is the lower-case name although no such file exists. An empty folder gives the same.
  const Case cases[] = {
      {{"IF-CONFIG.XML"}, "IF-CONFIG.XML"},
      {{"If-Config.Xml", "other.xml"}, "If-Config.Xml"},
      {{"if-config.xml"}, "if-config.xml"},
      {{"if-config.xml.bak", "xif-config.xml"}, "if-config.xml"},
      {{}, "if-config.xml"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& entry : c.entries) dir.Write(entry, "<if-config/>");
    EXPECT_EQ(ConfigFilePath(dir.path()), dir.File(c.expected)) << c.expected;
  }
  TempDir dir;
  // A folder that cannot be listed is no error here: the default name is joined to it, and it is
  // left to the later load to fail.
  EXPECT_EQ(ConfigFilePath(dir.File("missing")), dir.File("missing") + kPathSeparator + "if-config.xml");
}

#ifndef _WIN32
// Left out on Windows, where the three names would normally mean one and the same file.
TEST(ConfigFilePathTest, AnExactNameWinsWhereCaseMatters) {
  TempDir dir;
  dir.Write("IF-CONFIG.XML", "<a/>");
  dir.Write("If-Config.xml", "<b/>");
  // With no exact match two names qualify, and the expected one is the first in byte order: both
  // begin with "I", then "F" (0x46) comes before "f" (0x66).
  EXPECT_EQ(ConfigFilePath(dir.path()), dir.File("IF-CONFIG.XML"));
  dir.Write("if-config.xml", "<c/>");
  EXPECT_EQ(ConfigFilePath(dir.path()), dir.File("if-config.xml"));
}
#endif

// Holds one sample of each thing the printer treats in its own way: both kinds of quotes, a
// reference, bytes outside ASCII, an empty pair of tags and a text with line breaks. Its lines end
// in LF alone, so every CR in a saved file comes from the save.
constexpr char kHostFile[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
    "<!-- written by the host -->\n"
    "<if-config>\n"
    "  <host name=\"srv\" title='say \"hi\"'>\n"
    "    <title>A &amp; B \xC3\xDC</title>\n"
    "    <empty></empty>\n"
    "  </host>\n"
    "  <db>\n"
    "    <dbname>orcl</dbname>\n"
    "    <password>\n"
    "      plain\n"
    "    </password>\n"
    "    <username>scott</username>\n"
    "  </db>\n"
    "</if-config>\n";

TEST_F(ConfigFileTest, SaveWritesThePrinterFormWithCrLf) {
  LoadText(kHostFile);
  ASSERT_EQ(document_.Save(path_), SaveResult::kReplaced);
  // The declaration and the comment are gone, since loading keeps no node for them. Indentation is
  // made anew with tabs and the empty pair shrinks to one tag, but the spaces inside the
  // password's text are content and stay. The title attribute keeps its single quotes because its
  // value contains double ones.
  EXPECT_EQ(ReadBytes(path_),
            "<if-config>\r\n"
            "\t<host name=\"srv\" title='say \"hi\"'>\r\n"
            "\t\t<title>A &amp; B \xC3\xDC</title>\r\n"
            "\t\t<empty/>\r\n"
            "\t</host>\r\n"
            "\t<db>\r\n"
            "\t\t<dbname>orcl</dbname>\r\n"
            "\t\t<password>\r\n      plain\r\n    </password>\r\n"
            "\t\t<username>scott</username>\r\n"
            "\t</db>\r\n"
            "</if-config>\r\n"
            "\r\n");  // the printer ends the document node with a line of its own
  EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
}

// A text of a file whose lines end in CR LF keeps its line ends as they
// were: the printer's line feeds get a carriage return, the text's do not
// get a second one.
TEST_F(ConfigFileTest, SaveKeepsTheCrLfInsideTextsOfACrLfFile) {
  LoadText("<if-config>\r\n  <title>two\r\nlines</title>\r\n</if-config>\r\n");
  ASSERT_EQ(document_.Save(path_), SaveResult::kReplaced);
  EXPECT_EQ(ReadBytes(path_), "<if-config>\r\n\t<title>two\r\nlines</title>\r\n</if-config>\r\n\r\n");
}

TEST_F(ConfigFileTest, MoveToEndWithTextReplacesAnElementByANewLastOne) {
  XmlNode* db = document_.Child(LoadText(kHostFile), "db");
  // The children go from dbname, password, username to dbname, username, password, and after the
  // second move to username, password, dbname. The text is passed unescaped: "CIPHER&" reads back
  // as it is and becomes "CIPHER&amp;" only in the saved file.
  document_.MoveToEndWithText(db, document_.Child(db, "password"), "CIPHER&");
  EXPECT_EQ(ElementText(document_.Child(db, "password")), "CIPHER&");
  EXPECT_EQ(std::string(db->last_node()->name()), "password");
  document_.MoveToEndWithText(db, document_.Child(db, "dbname"), "");
  ASSERT_EQ(document_.Save(path_), SaveResult::kReplaced);
  EXPECT_EQ(ReadBytes(path_).substr(ReadBytes(path_).find("\t<db>")),
            "\t<db>\r\n"
            "\t\t<username>scott</username>\r\n"
            "\t\t<password>CIPHER&amp;</password>\r\n"
            "\t\t<dbname/>\r\n"
            "\t</db>\r\n"
            "</if-config>\r\n\r\n");
}

TEST_F(ConfigFileTest, SaveKeepsThePermissionsOfTheOriginal) {
  LoadText("<if-config/>");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Read back instead of taken from the line above, so that the comparison also holds on a system
  // that stores fewer permission bits than were asked for.
  const fs::perms before = fs::status(path_).permissions();
  ASSERT_EQ(document_.Save(path_), SaveResult::kReplaced);
  EXPECT_EQ(fs::status(path_).permissions(), before);
}

// Forwards to the real Env with one step of the rewrite made to fail, with
// kNoSpace as the system's reason; the folder may also be made to allow no
// new file.
enum class Fault { kNone, kCannotWrite, kReserve, kShortWrite, kSync, kClose, kCopyPermissions, kRename };
constexpr char kNoSpace[] = "No space left on device";

// Returns false so that a failing step can return this call's result directly. A caller that wants
// no reason may pass null.
bool Injected(std::string* reason) {
  if (reason != nullptr) *reason = kNoSpace;
  return false;
}

class FaultyFile : public WritableFile {
 public:
  FaultyFile(std::unique_ptr<WritableFile> file, Fault fault) : file_(std::move(file)), fault_(fault) {}
  bool Append(std::string_view data, std::string* reason) override {
    if (fault_ != Fault::kShortWrite) return file_->Append(data, reason);
    file_->Append(data.substr(0, data.size() / 2), reason);
    return Injected(reason);
  }
  bool Sync(std::string* reason) override { return fault_ == Fault::kSync ? Injected(reason) : file_->Sync(reason); }
  bool Close(std::string* reason) override {
    return file_->Close(reason) && (fault_ != Fault::kClose || Injected(reason));
  }

 private:
  std::unique_ptr<WritableFile> file_;
  Fault fault_;
};

// Passes the work to the Env that was the default when it was made. With new_files false no file
// can be made beside the original, which drives Save into rewriting in place.
class FaultyEnv : public EnvWrapper {
 public:
  FaultyEnv(Fault fault, bool new_files) : EnvWrapper(Env::Default()), fault_(fault), new_files_(new_files) {}
  std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) override {
    if (fault_ == Fault::kCannotWrite) {
      Injected(reason);
      return nullptr;
    }
    return std::make_unique<FaultyFile>(target()->OpenForRewrite(path, reason), fault_);
  }
  std::unique_ptr<WritableFile> NewFileBeside(const std::string& beside, std::string* path,
                                              std::string* reason) override {
    if (!new_files_) {
      Injected(reason);
      return nullptr;
    }
    // Counts the requests let through, so a test can tell whether Save got as far as asking for a
    // new file.
    ++files_created_;
    return std::make_unique<FaultyFile>(target()->NewFileBeside(beside, path, reason), fault_);
  }
  bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) override {
    if (fault_ != Fault::kReserve) return target()->ReserveFileSpace(path, length, reason);
    *reason = kNoSpace;
    return false;
  }
  bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) override {
    return fault_ == Fault::kCopyPermissions ? Injected(reason) : target()->CopyPermissions(from, to, reason);
  }
  bool RenameFile(const std::string& from, const std::string& to, std::string* reason) override {
    return fault_ == Fault::kRename ? Injected(reason) : target()->RenameFile(from, to, reason);
  }
  int files_created_ = 0;

 private:
  Fault fault_;
  bool new_files_;
};

TEST_F(ConfigFileTest, EveryFaultOfTheRewriteIsAFailureThatLeavesNoFileBehind) {
  struct Case {
    Fault fault;
    bool new_files;
    SaveResult result;
    bool original_kept;
  };
  const Case cases[] = {
      {Fault::kNone, true, SaveResult::kReplaced, false},
      {Fault::kCannotWrite, true, SaveResult::kFailed, true},
      {Fault::kReserve, true, SaveResult::kReplaced, false},
      {Fault::kShortWrite, true, SaveResult::kFailed, true},
      {Fault::kSync, true, SaveResult::kFailed, true},
      {Fault::kClose, true, SaveResult::kFailed, true},
      {Fault::kCopyPermissions, true, SaveResult::kFailed, true},
      {Fault::kRename, true, SaveResult::kFailed, true},
      {Fault::kNone, false, SaveResult::kRewrittenInPlace, false},
      {Fault::kCannotWrite, false, SaveResult::kFailed, true},
      {Fault::kReserve, false, SaveResult::kFailed, true},
      {Fault::kShortWrite, false, SaveResult::kFailed, false},
      {Fault::kSync, false, SaveResult::kFailed, false},
      {Fault::kClose, false, SaveResult::kFailed, false},
      {Fault::kCopyPermissions, false, SaveResult::kRewrittenInPlace, false},
      {Fault::kRename, false, SaveResult::kRewrittenInPlace, false},
  };
  const std::string original = std::string(kHostFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(c.fault) << " new files " << c.new_files);
    XmlNode* db = document_.Child(LoadText(original), "db");
    document_.MoveToEndWithText(db, document_.Child(db, "password"), "CIPHER");
    FaultyEnv env(c.fault, c.new_files);
    std::string reason;
    {
      ScopedEnv installed(&env);
      EXPECT_EQ(document_.Save(path_, &reason), c.result);
    }
    EXPECT_EQ(reason.empty(), c.result != SaveResult::kFailed) << reason;
    // Every failure carries the system's reason.
    if (c.result == SaveResult::kFailed) {
      EXPECT_NE(reason.find(kNoSpace), std::string::npos) << reason;
    }
    EXPECT_EQ(env.files_created_ > 0, c.new_files && c.fault != Fault::kCannotWrite);
    EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
    if (c.original_kept) {
      EXPECT_EQ(ReadBytes(path_), original);
    } else if (c.result != SaveResult::kFailed) {
      ConfigDocument again;
      ASSERT_TRUE(again.Load(path_));
      EXPECT_EQ(ElementText(again.Child(again.Child(again.FirstElement(), "db"), "password")), "CIPHER");
    }
  }
}

// The reservation fails as on a full file system: the file stays whole and
// the reason carries the system's.
TEST_F(ConfigFileTest, ARewriteInPlaceWithoutRoomForTheTextSaysWhy) {
  XmlNode* db = document_.Child(LoadText(kHostFile), "db");
  document_.MoveToEndWithText(db, document_.Child(db, "password"), "CIPHER");
  FaultyEnv env(Fault::kReserve, false);
  // Declared after env and so destroyed before it: the installed pointer does not outlive what it
  // points to.
  ScopedEnv installed(&env);
  std::string reason;
  ASSERT_EQ(document_.Save(path_, &reason), SaveResult::kFailed);
  EXPECT_EQ(ReadBytes(path_), kHostFile);
  EXPECT_NE(reason.find(kNoSpace), std::string::npos) << reason;
}

// A writer killed between making its new file and renaming it leaves the
// file behind; the next rewrite removes those of its kind older than a
// minute, in place or not, and nothing else.
TEST_F(ConfigFileTest, SaveRemovesTheNewFilesThatKilledWritersLeft) {
  for (bool new_files : {true, false}) {
    SCOPED_TRACE(new_files ? "replaced" : "in place");
    LoadText(kHostFile);
    const std::string stale = path_ + kNewFileMarker + "stale1";
    const std::string fresh = path_ + kNewFileMarker + "fresh1";
    // Of these four only the stale one may go. The fresh one is too young, the ".bak" file lacks
    // the marker, and the last one, though old and marked, belongs to another file.
    for (const std::string& name : {stale, fresh, path_ + ".bak", dir_.File("other.xml") + kNewFileMarker + "x"}) {
      // The stream is a temporary that is closed at the end of the statement. Were it still open
      // below, its late write would set the file's time to now again.
      std::ofstream(name).put('x');
      if (name != fresh) fs::last_write_time(name, fs::last_write_time(name) - std::chrono::minutes(2));
    }
    FaultyEnv env(Fault::kNone, new_files);
    ScopedEnv installed(&env);
    ASSERT_NE(document_.Save(path_), SaveResult::kFailed);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"if-config.xml", "if-config.xml.bak",
                                                   std::string("if-config.xml") + kNewFileMarker + "fresh1",
                                                   std::string("other.xml") + kNewFileMarker + "x"}));
    // Empties the folder, so that the second round starts without the files of the first.
    for (const std::string& name : Entries()) fs::remove(dir_.File(name));
  }
}

// The process killed after `steps` operations of the rewrite (each call of
// the file system the Env or a file makes): from then on nothing reaches
// the disk, as if the process were gone. The folder allows no new file, so
// the rewrite happens in place.
class KilledEnv : public EnvWrapper {
 public:
  explicit KilledEnv(int steps) : EnvWrapper(Env::Default()), steps_(steps) {}
  bool killed() const { return steps_ < 0; }
  // One more operation; false once the process is gone.
  bool Step() { return --steps_ >= 0; }

  std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) override {
    if (!Step()) return nullptr;
    return std::make_unique<File>(this, target()->OpenForRewrite(path, reason));
  }
  std::unique_ptr<WritableFile> NewFileBeside(const std::string&, std::string*, std::string*) override {
    Step();
    return nullptr;
  }
  bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) override {
    return Step() && target()->ReserveFileSpace(path, length, reason);
  }
  std::vector<std::string> ListDirectory(const std::string& dir) override {
    return Step() ? target()->ListDirectory(dir) : std::vector<std::string>();
  }

 private:
  class File : public WritableFile {
   public:
    File(KilledEnv* env, std::unique_ptr<WritableFile> file) : env_(env), file_(std::move(file)) {}
    bool Append(std::string_view data, std::string* reason) override {
      return env_->Step() && file_->Append(data, reason);
    }
    bool Sync(std::string* reason) override { return env_->Step() && file_->Sync(reason); }
    // The descriptor goes with the process either way; closing changes no byte.
    bool Close(std::string* reason) override { return file_->Close(reason) && env_->Step(); }

   private:
    KilledEnv* env_;
    std::unique_ptr<WritableFile> file_;
  };

  int steps_;
};

// Whether `bytes` is `text` followed by nothing but blanks.
bool TextAndBlanks(const std::string& bytes, const std::string& text) {
  return bytes.compare(0, text.size(), text) == 0 &&
         bytes.find_first_not_of(' ', text.size()) == std::string::npos;
}

// A kill between any two operations of an in-place rewrite leaves the old
// text or the new one (each followed by blanks at most), never a mix: for a
// new text shorter than the old one and for a longer one.
TEST_F(ConfigFileTest, AKillAtAnyStepOfARewriteInPlaceLeavesTheOldTextOrTheNew) {
  for (const char* password : {"CIPHER", "A-CIPHER-TEXT-LONGER-THAN-THE-WHOLE-OLD-FILE-" "0123456789ABCDEF"
                                         "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"
                                         "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}) {
    const std::string old_text = std::string(kHostFile) + "<!--" + std::string(200, '-') + "-->\n";
    std::string new_text;
    bool completed = false;
    for (int steps = 0; !completed; ++steps) {
      ASSERT_LT(steps, 64) << "the rewrite never completed";
      SCOPED_TRACE(::testing::Message() << "password of " << std::strlen(password) << " bytes, killed after "
                                        << steps << " steps");
      XmlNode* db = document_.Child(LoadText(old_text), "db");
      document_.MoveToEndWithText(db, document_.Child(db, "password"), password);
      KilledEnv env(steps);
      SaveResult result;
      {
        ScopedEnv installed(&env);
        result = document_.Save(path_);
      }
      completed = !env.killed();
      const std::string bytes = ReadBytes(path_);
      if (completed) {
        ASSERT_EQ(result, SaveResult::kRewrittenInPlace);
        new_text = bytes;
      }
      ConfigDocument again;
      ASSERT_TRUE(again.Load(path_)) << bytes;
      const std::string read = ElementText(again.Child(again.Child(again.FirstElement(), "db"), "password"));
      EXPECT_TRUE(read == password || read == "\n      plain\n    ") << read;
      EXPECT_TRUE(TextAndBlanks(bytes, old_text) || read == password) << bytes;
      EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
    }
    // The finished file is the printed text, padded with blanks to the old length at least.
    EXPECT_GE(new_text.size(), old_text.size());
    EXPECT_EQ(new_text.find("<!--"), std::string::npos);
    EXPECT_EQ(new_text.find('\0'), std::string::npos);
  }
}

// A longer old file is not cut: the new text goes over it padded with
// blanks, and reads back whole.
TEST_F(ConfigFileTest, ARewriteInPlaceOfALongerFilePadsTheNewTextWithBlanks) {
  const std::string old_text = std::string(kHostFile) + "<!--" + std::string(4096, '-') + "-->\n";
  LoadText(old_text);
  FaultyEnv env(Fault::kNone, false);
  ScopedEnv installed(&env);
  ASSERT_EQ(document_.Save(path_), SaveResult::kRewrittenInPlace);
  ConfigDocument again;
  ASSERT_TRUE(again.Load(path_));
  const std::string bytes = ReadBytes(path_);
  EXPECT_EQ(bytes.size(), old_text.size());
  const std::size_t end = bytes.find("</if-config>\r\n") + std::strlen("</if-config>\r\n");
  EXPECT_LT(end, 400u);
  EXPECT_EQ(bytes.find_first_not_of(" \r\n", end), std::string::npos);
}

// Threads of one process rewrite at once: each in a file of its own, so that
// all of them succeed and the file ends as one whole rewrite.
TEST_F(ConfigFileTest, ConcurrentSavesEachSucceedAndLeaveOneWholeFile) {
  constexpr int kWriters = 16;
  std::vector<std::string> texts;
  std::vector<std::unique_ptr<ConfigDocument>> documents;
  for (int i = 0; i < kWriters; ++i) {
    // Each writer's text starts with its own number, so a file mixed from two rewrites would equal
    // none of the expected ones.
    LoadText("<if-config><db><password>" + std::to_string(i) + std::string(200, 'x') + "</password></db></if-config>");
    texts.push_back(ReadBytes(path_));
    documents.push_back(std::make_unique<ConfigDocument>());
    ASSERT_TRUE(documents.back()->Load(path_));
  }
  std::vector<std::string> printed;
  // Saving one after the other first records the exact bytes each document gives, for comparison
  // with the file the threads leave.
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_EQ(documents[i]->Save(path_), SaveResult::kReplaced);
    printed.push_back(ReadBytes(path_));
  }
  // Sized before the threads start: each writes an element of its own, so no lock is needed and
  // nothing moves under them. Starting from kFailed, an element left unset shows up as an error.
  std::vector<SaveResult> results(kWriters, SaveResult::kFailed);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, i] { results[i] = documents[i]->Save(path_); });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(results, std::vector<SaveResult>(kWriters, SaveResult::kReplaced));
  // Which thread renames last is open, so the file may equal any one of the recorded texts, but it
  // must equal one completely.
  EXPECT_NE(std::find(printed.begin(), printed.end(), ReadBytes(path_)), printed.end());
  EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
}

#ifndef _WIN32
TEST_F(ConfigFileTest, SaveThroughASymlinkRewritesTheFileItPointsTo) {
  // A second folder, so that it shows on which side of the link the new file was made and whether
  // one stayed there.
  TempDir elsewhere;
  const std::string target = elsewhere.Write("real.xml", "<if-config><db><password>p</password></db></if-config>");
  path_ = dir_.File("if-config.xml");
  fs::create_symlink(target, path_);
  ASSERT_TRUE(document_.Load(path_));
  XmlNode* db = document_.Child(document_.FirstElement(), "db");
  document_.MoveToEndWithText(db, document_.Child(db, "password"), "CIPHER");
  ASSERT_EQ(document_.Save(path_), SaveResult::kReplaced);
  // Renaming a new file onto the link itself would have put a regular file in its place and left
  // the target unchanged.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_NE(ReadBytes(target).find("<password>CIPHER</password>"), std::string::npos);
  EXPECT_EQ(Env::Default()->ListDirectory(elsewhere.path()), std::vector<std::string>{"real.xml"});
  EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
}

// A file system of 16 pages and 16 inodes, mounted on a folder of the test
// and unmounted at the end.
class SmallTmpfs {
 public:
  // False, with the system's reason, when the process may not mount.
  bool Mount(std::string* reason) {
    // With pages of 4096 bytes, 64k makes 16 of them.
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=16") == 0;
    if (!mounted_) *reason = std::strerror(errno);
    return mounted_;
  }
  // Runs before the member dir_ is destroyed, so the folder is no longer a mount point when its
  // own cleanup comes. Without a successful mount there is nothing to undo.
  ~SmallTmpfs() {
    if (mounted_) ::umount(dir_.path().c_str());
  }
  const TempDir& dir() const { return dir_; }

  // Takes every inode left and then every block.
  void Fill() const {
    // The loop ends at the first file that cannot be made. The files stay empty and take no data
    // pages, which leaves those for the second step.
    for (int i = 0;; ++i) {
      const int fd = ::open(dir_.File("fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) break;
      ::close(fd);
    }
    // Opens a file made above, since by now no further one can be created. Each write adds a page
    // until the file system refuses.
    const int fd = ::open(dir_.File("fill0").c_str(), O_WRONLY);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {}
    ::close(fd);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// A file of one page whose rewrite needs two, on a file system whose pages
// and inodes are all taken: no new file can be made, and the rewrite in place
// must not begin, or it would stop at the page's end. The room that could be
// had holds blanks after the old text, which still reads as it was.
TEST(ConfigFileFullFileSystemTest, ARewriteThatDoesNotFitLeavesTheFileWhole) {
  SmallTmpfs tmpfs;
  std::string why;
  if (!tmpfs.Mount(&why)) GTEST_SKIP() << "cannot mount a tmpfs (" << why << "): run it as root";
  const std::string text = "<if-config><notes>" + std::string(3900, 'n') +
                           "</notes><db><password>plain</password></db></if-config>";
  const std::string path = tmpfs.dir().Write("if-config.xml", text);
  tmpfs.Fill();
  ConfigDocument document;
  ASSERT_TRUE(document.Load(path));
  XmlNode* db = document.Child(document.FirstElement(), "db");
  document.MoveToEndWithText(db, document.Child(db, "password"), std::string(300, 'C'));
  std::string reason;
  EXPECT_EQ(document.Save(path, &reason), SaveResult::kFailed);
  EXPECT_TRUE(TextAndBlanks(ReadBytes(path), text)) << "the file changed";
  ConfigDocument again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ(ElementText(again.Child(again.Child(again.FirstElement(), "db"), "password")), "plain");
  EXPECT_NE(reason.find(std::strerror(ENOSPC)), std::string::npos) << reason;
}

// Root may give the new file the original's owner: a file of the service
// user stays the service user's after a rewrite by root.
TEST_F(ConfigFileTest, SaveKeepsTheOwnerAndGroupWhereTheProcessMaySetThem) {
  LoadText("<if-config/>");
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Success here shows that the process may set owners. The file a save makes would then belong to
  // the process's own user, so the owner checked below has to be carried over on purpose.
  if (::chown(path_.c_str(), kNobody, kNogroup) != 0) GTEST_SKIP() << "this user may not give files away";
  ASSERT_EQ(document_.Save(path_), SaveResult::kReplaced);
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNogroup);
  // The mask drops the file type bits, and 0640 is the mode set above: it must survive the change
  // of owner too.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}
#endif

TEST_F(ConfigFileTest, SaveFailsOnAMissingFileWithoutCreatingIt) {
  LoadText("<if-config/>");
  const std::string missing = dir_.File("other.xml");
  // The document is loaded and could be written, but Save works on an existing file only and does
  // not stand in for creating one.
  EXPECT_EQ(document_.Save(missing), SaveResult::kFailed);
  EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
}

// As an ordinary user who owns the folder (root may write a read-only
// file): the file cannot be opened for writing, so nothing is written, not
// even a temporary file beside it, and the reason carries the system's
// (errno's text, GetLastError's). A Windows program cannot give up rights:
// under Wine run by root it skips, and scripts/test runs it as nobody.
TEST_F(ConfigFileTest, SaveFailsOnAReadOnlyFileAndLeavesItUntouched) {
  constexpr char kMayWrite[] = "this user may write read-only files";
  LoadText(kHostFile);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The function reports through the string it returns, empty for success, and the verdict falls
  // outside, after the permissions are restored.
  const std::string outcome = testing::RunUnprivileged(dir_.path(), [this, kMayWrite]() -> std::string {
    if (!std::ifstream(path_).is_open()) return "the file cannot be read";
    // Opening for append tests the right to write without cutting the file, so its bytes can still
    // be compared afterwards.
    if (std::ofstream(path_, std::ios::app).is_open()) return kMayWrite;
    std::string reason;
    if (document_.Save(path_, &reason) != SaveResult::kFailed) return "Save succeeded";
    const std::string prefix = "不能打开文件写入:";
    // Searching backwards from position 0 can match only at the very start. The length check then
    // demands that something follows the prefix.
    return reason.rfind(prefix, 0) == 0 && reason.size() > prefix.size() ? "" : "no system reason: " + reason;
  });
  // Comes before the skip, which leaves the test: some systems refuse to delete a read-only file,
  // and the folder is to be removed in either case.
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
  if (outcome == kMayWrite) GTEST_SKIP() << kMayWrite << ": run it as an ordinary user";
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(ReadBytes(path_), kHostFile);
  EXPECT_EQ(Entries(), std::vector<std::string>{"if-config.xml"});
}

}  // namespace
}  // namespace brixa
