// brixa-passwd: makes the cipher text of a password for if-config.xml or the
// table qzuserpassword, and shows the password behind a cipher text. It talks
// to a person in UTF-8 and hands the plug-in's cipher GBK, converting at its
// edge. The cipher text, or the password, is all that goes to standard
// output; complaints go to standard error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "brixa/version.h"
#include "config/cipher.h"
#include "process/cli_status.h"
#include "process/process.h"

namespace {

constexpr char kStandardInput[] = "-";

struct Options {
  std::optional<std::string> key;
  std::string password = kStandardInput;
  std::string cipher_text;
};

// Standard output carries this line alone; 1 when it cannot be written.
int WriteLine(const std::string& text, const char* what) {
  return brixa::WriteOutput(stdout, text + "\n", "brixa-passwd", what) ? 0 : brixa::kExitFailure;
}

int Refuse(const std::string& reason) {
  std::fprintf(stderr, "brixa-passwd: %s\n", reason.c_str());
  return brixa::kExitFailure;
}

std::string TooLong(const std::string& what, std::size_t length, std::size_t limit) {
  return what + " is " + std::to_string(length) + " bytes long in GBK; at most " + std::to_string(limit) +
         " are allowed";
}

std::string KeyTooLong(const std::string& key) { return TooLong("the key text", key.size(), brixa::kMaxKeyTextLength); }

// Why EncryptPassword refused: the password or the key text is too long.
// The plug-in keeps a longer password readable in if-config.xml, which the
// message says, so that nobody takes the tool's limit for its own.
std::string EncryptRefusal(const std::string& key, const std::string& password) {
  if (password.size() > brixa::kMaxPasswordLength) {
    return TooLong("the password", password.size(), brixa::kMaxPasswordLength) +
           ": the cipher holds 16 bytes, so a longer password cannot be stored encrypted (in if-config.xml one "
           "of 17 to 31 bytes stays in plain text, one of 32 or more is read as cipher text and fails)";
  }
  return KeyTooLong(key);
}

// Why a cipher text is not one the cipher makes; empty when it is one.
std::string CipherTextRefusal(const std::string& cipher_text) {
  const std::string form = std::to_string(brixa::kCipherTextLength) + " upper-case hexadecimal digits";
  if (cipher_text.size() != brixa::kCipherTextLength) {
    return "the cipher text is " + std::to_string(cipher_text.size()) + " bytes long; it must be " + form;
  }
  if (cipher_text.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    return "the cipher text is not " + form;
  }
  return std::string();
}

// A wrong key gives bytes that are rarely GBK text without control bytes;
// a wrong key that gives such text cannot be told from the right one.
bool IsPrintableText(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The key text as the cipher takes it: the given one in GBK, else (none or
// an empty one, as the plug-in reads an empty encryptkey) the build's
// default key.
bool KeyText(const Options& options, std::string* key) {
  if (!options.key || options.key->empty()) {
    *key = std::string(brixa::DefaultEncryptKey());
    return true;
  }
  return brixa::ConvertText("UTF-8", "GBK", *options.key, key);
}

// The password from the command line, or from standard input: typed at the
// terminal without echo, or else the first line of a pipe or file.
bool ReadPassword(const std::string& argument, std::string* password) {
  if (argument != kStandardInput) {
    *password = argument;
    return true;
  }
  if (brixa::ReadLineWithoutEcho("Password: ", password)) return true;
  if (!std::getline(std::cin, *password)) return false;
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

int Encrypt(const Options& options) {
  std::string key;
  if (!KeyText(options, &key)) return Refuse("the key text is not valid UTF-8");
  std::string typed;
  if (!ReadPassword(options.password, &typed)) return Refuse("standard input holds no password line");
  std::string password;
  if (!brixa::ConvertText("UTF-8", "GBK", typed, &password)) return Refuse("the password is not valid UTF-8");
  if (password.find('\0') != std::string::npos) return Refuse("the password holds a zero byte");
  char cipher_text[brixa::kCipherAreaSize] = {};
  if (brixa::EncryptPassword(key, password, cipher_text) != 0) return Refuse(EncryptRefusal(key, password));
  return WriteLine(cipher_text, "the cipher text");
}

int Decrypt(const Options& options) {
  std::string key;
  if (!KeyText(options, &key)) return Refuse("the key text is not valid UTF-8");
  const std::string refusal = CipherTextRefusal(options.cipher_text);
  if (!refusal.empty()) return Refuse(refusal);
  char area[brixa::kCipherAreaSize] = {};
  if (brixa::DecryptPassword(options.cipher_text, key, area) != 0) return Refuse(KeyTooLong(key));
  std::string password;
  if (!brixa::ConvertText("GBK", "UTF-8", area, &password) || !IsPrintableText(password)) {
    return Refuse("the decrypted bytes are not GBK text without control bytes: was the cipher text made under "
                  "this key?");
  }
  return WriteLine(password, "the password");
}

void AddKeyOption(CLI::App* command, Options& options) {
  command->add_option("--key", options.key,
                      "the key text, at most 15 bytes: the encryptkey of if-config.xml (default, and for an empty text: the "
      "build's key)");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app("brixa-passwd: the password cipher of brixa_query, for if-config.xml and qzuserpassword");
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("brixa-passwd ") + BRIXA_VERSION, "print the version of brixa-passwd");
  CLI::App* encrypt = app.add_subcommand("encrypt", "print the cipher text of a password (at most 16 bytes in GBK)");
  AddKeyOption(encrypt, options);
  encrypt->add_option("password", options.password,
                      "the password, or - (the default) to read it from standard input, which is recommended: "
                      "a command line is visible to other users and kept in the shell's history");
  CLI::App* decrypt = app.add_subcommand("decrypt", "print the password of a cipher text");
  AddKeyOption(decrypt, options);
  decrypt->add_option("ciphertext", options.cipher_text, "the 32 hexadecimal digits")->required();
  if (int status = brixa::ParseCommandLine(app, argc, argv, stdout); status >= 0) return status;

  return encrypt->parsed() ? Encrypt(options) : Decrypt(options);
}
