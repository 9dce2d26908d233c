/*
 * Provides test support that builds a scratch install tree, runs norbhost in it and reads back its
 * JSON output. HostTree's constructor lays out the tree, createStore runs norbadmin to make a
 * store from a design text, and run starts norbhost with the given arguments and environment,
 * captures its stdout and stderr in files, waits with a timeout and parses stdout. A small JSON
 * parser turns that output into Json values, which CallResult queries by field name and part. The
 * Packet helpers build worker-link packet bytes for tests to feed in.
 */
#include "host_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "baselib/process.h"
#include "workerlink/packets.h"

namespace hosttest {

namespace fs = std::filesystem;

// Design text in sections, where each [Field X] section gives a number, a type and optional flags;
// the numbers run 1 to 15 without gaps.
const char* const kTestDesign = R"([Design]
RecordNameField=DOCNAME
[Field DOCNAME]
Number=1
Type=2
Flags=0x20
[Field BODY]
Number=2
Type=1
Flags=0x20
[Field DOC]
Number=3
Type=14
[Field PROP_NAME]
Number=4
Type=2
[Field PROP_VALUE]
Number=5
Type=2
[Field AUTHOR]
Number=6
Type=3
[Field TITLE]
Number=7
Type=3
[Field KEYWORDS]
Number=8
Type=3
[Field NOTE]
Number=9
Type=9
[Field RAW]
Number=10
Type=1
[Field PBODY]
Number=11
Type=1
Flags=0x24
[Field PDOC]
Number=12
Type=14
Flags=0x04
[Field PPNAME]
Number=13
Type=2
Flags=0x04
[Field PPVALUE]
Number=14
Type=2
Flags=0x04
[Field FNAME]
Number=15
Type=2
)";

// ---- JSON -----------------------------------------------------------------------

namespace {

// Recursive-descent parser over a referenced string with cursor i, so the text must outlive the
// parser.
struct Parser {
  const std::string& s;
  size_t i = 0;

  void space() {
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  // The message carries the cursor offset, e.g. "JSON: colon at 17".
  [[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("JSON: " + why + " at " + std::to_string(i));
  }

  // Encodes a code point below 0x10000 as one to three UTF-8 bytes, e.g. 0x20AC gives E2 82 AC.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Expects i on the opening quote and leaves it just past the closing one; escapes other than n,
  // r, t, b, f and u, such as \" or \\, append the escaped character itself.
  std::string string() {
    std::string out;
    ++i;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) fail("escape");
      char e = s[i++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          // Exactly four characters are taken as hex and i moves four ahead regardless; std::stoul
          // throws if the first of them is not a hex digit.
          unsigned code = static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
          i += 4;
          // Bytes below 0x100 written by norbhost stand for themselves.
          if (code < 0x100) out += static_cast<char>(code);
          else appendUtf8(out, code);
          break;
        }
        default:
          out += e;
      }
    }
    // Running off the end without a closing quote is an error rather than a short string.
    if (i >= s.size()) fail("unterminated string");
    ++i;
    return out;
  }

  // Dispatches on the first non-space character; object members stay in source order in a vector,
  // duplicates included, and "null" yields a default-constructed Json.
  Json value() {
    space();
    if (i >= s.size()) fail("end");
    Json v;
    char c = s[i];
    if (c == '{') {
      v.kind = Json::Object;
      ++i;
      space();
      if (s[i] == '}') {
        ++i;
        return v;
      }
      for (;;) {
        space();
        if (s[i] != '"') fail("member name");
        std::string name = string();
        space();
        if (s[i++] != ':') fail("colon");
        v.members.emplace_back(name, value());
        space();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i++] != '}') fail("object end");
        return v;
      }
    }
    if (c == '[') {
      v.kind = Json::Array;
      ++i;
      space();
      if (s[i] == ']') {
        ++i;
        return v;
      }
      for (;;) {
        v.items.push_back(value());
        space();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i++] != ']') fail("array end");
        return v;
      }
    }
    if (c == '"') {
      v.kind = Json::String;
      v.text = string();
      return v;
    }
    // compare() against a literal longer than the remaining text simply fails to match, so a short
    // tail is not read past.
    if (s.compare(i, 4, "true") == 0 || s.compare(i, 5, "false") == 0) {
      v.kind = Json::Bool;
      v.boolean = s[i] == 't';
      i += v.boolean ? 4 : 5;
      return v;
    }
    if (s.compare(i, 4, "null") == 0) {
      i += 4;
      return v;
    }
    size_t used = 0;
    v.kind = Json::Number;
    // stod parses at most 40 characters and reports how many it used, e.g. "12.5," gives 12.5 with
    // used 4; text that is no number makes stod throw.
    v.number = std::stod(s.substr(i, 40), &used);
    i += used;
    return v;
  }
};

}  // namespace

// Shared empty value returned for missing names, so lookups chain without checks: a missing
// "fields" still yields an empty items list.
const Json& Json::none() {
  static const Json empty;
  return empty;
}

// Linear search that returns the first member with the name.
const Json& Json::operator[](const std::string& name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return value;
  }
  return none();
}

bool Json::has(const std::string& name) const {
  for (const auto& member : members) {
    if (member.first == name) return true;
  }
  return false;
}

Json ParseJson(const std::string& text) {
  Parser p{text};
  return p.value();
}

// Matches on both name and part; with no match, none() makes text, items and blob come out empty.
const Json& CallResult::field(const std::string& name, int part) const {
  for (const Json& f : call["fields"].items) {
    if (f["name"].text == name && f["part"].integer() == part) return f;
  }
  return Json::none();
}

std::vector<std::string> CallResult::items(const std::string& name, int part) const {
  std::vector<std::string> result;
  for (const Json& item : field(name, part)["items"].items) result.push_back(item.text);
  return result;
}

std::string CallResult::text(const std::string& name, int part) const {
  return field(name, part)["text"].text;
}

// Decodes the base64 "blob" text by gathering 6 bits per character and emitting a byte whenever 8
// are ready; characters outside the alphabet, '=' included, are skipped. E.g. "TWE=": T and W give
// 12 bits, emitting 'M' with 4 left, E brings 10 and emits 'a', so the result is "Ma".
std::string CallResult::blob(const std::string& name, int part) const {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : field(name, part)["blob"].text) {
    size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// ---- the tree -------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates conf, log and lib, links the libraries from HOST_BIN_DIR into bin, copies norbhost,
// installs the given worker as textrunner, and writes the config files, with the registry file
// recording root_ as the home value.
HostTree::HostTree(const std::string& worker) : root_(install_.root()) {
  const std::string bin = root_ + "/bin";
  for (const char* d : {"conf", "log", "lib"}) fs::create_directories(root_ + "/" + d);
  testsupport::LinkLibraries(HOST_BIN_DIR, bin);
  testsupport::CopyProgram(std::string(HOST_BIN_DIR) + "/norbhost", bin + "/norbhost");
  testsupport::CopyProgram(worker, bin + "/textrunner");
  write("conf/hostext.conf", "AseLogLevel=5\nAseLogDirectory=../log\n");
  write("conf/nopa.conf", "AdapterConfigDir=./nopa.d\n");
  write("registry.conf", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pellam\\Orvoqel]\nORVOQEL_HOME=" + root_ + "\n");
}

HostTree::~HostTree() = default;

void HostTree::install(const std::string& program, const std::string& name) const {
  testsupport::CopyProgram(program, root_ + "/bin/" + name);
}

// Returns the written file's path, which createStore passes on to norbadmin.
std::string HostTree::write(const std::string& relative, const std::string& content) const {
  return install_.write(relative, content);
}

// Writes the design as design-<store>.txt and runs norbadmin create on it, waiting up to 30000 ms;
// a failed start, a wait that does not return 1, or a nonzero exit code all throw.
void HostTree::createStore(const std::string& store, const std::string& design) const {
  std::string file = write("design-" + store + ".txt", design);
  std::vector<const char*> argv = {HOST_NORBADMIN, "create", store.c_str(), file.c_str(), nullptr};
  uint32_t pid = 0;
  // One /dev/null descriptor serves as both output streams and is closed in this process once the
  // child is started.
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  uint32_t rc = KvoExecArgv(argv.data(), 0, -1, null, null, &pid);
  close(null);
  // Starting at 1 means an exit code the wait never filled in counts as failure.
  uint32_t code = 1;
  if (rc != 0 || KvoWaitProcess(pid, 30000, &code) != 1 || code != 0)
    throw std::runtime_error("norbadmin create failed");
}

HostRun HostTree::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      int timeoutMs) const {
  // The variables are held in scoped until run returns.
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> scoped;
  for (const auto& [name, value] : env) scoped.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  // The counter is shared by every HostTree in the process, so each run gets its own run1, run2,
  // ... output files.
  static int runs = 0;
  std::string stem = root_ + "/run" + std::to_string(++runs);
  std::vector<std::string> all = {root_ + "/bin/norbhost"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& a : all) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int out = open((stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open((stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  uint32_t pid = 0;
  uint32_t rc = KvoExecArgv(argv.data(), 0, -1, out, err, &pid);
  close(out);
  close(err);
  HostRun result;
  // Checked only after the descriptors are closed, so a failed start leaks none.
  if (rc != 0) throw std::runtime_error("cannot start norbhost");
  uint32_t code = 0;
  // On timeout the whole process tree is killed and reaped for up to 5000 ms before throwing.
  if (KvoWaitProcess(pid, timeoutMs, &code) != 1) {
    KvoKillProcessTree(pid);
    KvoWaitProcess(pid, 5000, nullptr);
    throw std::runtime_error("norbhost did not end in time");
  }
  result.exitCode = static_cast<int>(code);
  result.out = ReadFile(stem + ".out");
  result.err = ReadFile(stem + ".err");
  if (result.ran()) {
    result.json = ParseJson(result.out);
    // The exit code follows the routines' results: 3 when a call returned other than 1.
    bool failed = false;
    // Only calls that carry "return" count; e.g. returns 1, 1, 0 expect exit code 3, and calls
    // without one leave it at 0.
    for (const Json& call : result.json["calls"].items)
      failed = failed || (call.has("return") && call["return"].integer() != 1);
    EXPECT_EQ(result.exitCode, failed ? 3 : 0) << result.out;
  }
  return result;
}

// Returns full paths of the entries in log whose names start with prefix, in directory order; an
// empty prefix matches all.
std::vector<std::string> HostTree::logFiles(const std::string& prefix) const {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(root_ + "/log")) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path().string());
  }
  return files;
}

// Each element points into elements, so list is only valid within this call; binary packets use
// kBinaryCode and all others kStringCode.
std::string Packet(int type, const std::vector<std::string>& elements) {
  std::vector<workerlink::PacketElement> list;
  for (const std::string& e : elements) {
    list.push_back(
        {type == workerlink::PacketBinary ? workerlink::kBinaryCode : workerlink::kStringCode, e.data(), e.size()});
  }
  strbuf* sb = strbuf_create(256, "");
  workerlink::BuildWorkerPacket(sb, 1, type, list.data(), list.size());
  // Copied by length, so embedded NUL bytes survive.
  std::string bytes(strbuf_get(sb), static_cast<size_t>(strbuf_length(sb)));
  strbuf_destroy(sb);
  return bytes;
}

// Thin wrappers that fix the packet type and element list for common packets.
std::string TextPacket(const std::string& text) {
  return Packet(workerlink::PacketText, {text});
}
std::string PropertyPacket(const std::string& name, const std::string& value) {
  return Packet(workerlink::PacketProperty, {name, value});
}
std::string ErrorPacket(const std::string& text) {
  return Packet(workerlink::PacketError, {text});
}

}  // namespace hosttest
