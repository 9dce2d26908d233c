// norbhost: plays the database server for its extension library. Opens a
// store, loads (or creates) a record, loads libhostext.so from its own
// directory, fills a FilterData record for the record and calls a routine by
// its exported name; prints the outcome as JSON and saves the record.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "baselib/dynlib.h"
#include "baselib/memory.h"
#include "baselib/process.h"
#include "baselib_internal/help_options.h"
#include "norbhost.h"
#include "norbrtl64/filterdata.h"
#include "norbrtl64/server.h"

using namespace norbhost;

namespace {

// Exit codes: whether every routine call succeeded, not only whether it ran.
constexpr int kExitSucceeded = 0;      // every call returned 1 (or -call none)
// Setup, option or I/O trouble in norbhost itself; main returns it in preference to
// kExitRoutineFailed when both happen.
constexpr int kExitHostFailed = 1;     // norbhost could not make or save a call
constexpr int kExitWrongOptions = 2;   // the command line
constexpr int kExitRoutineFailed = 3;  // a routine ran and returned another value
// The value a routine returns on success; runCall compares each call's return against it, so any
// other value, including 0, counts as a routine failure.
constexpr int kRoutineSucceeded = 1;

// Parsed command line, filled by parseOptions and then only read; runCall gets it by const
// reference from every worker thread at once.
struct Options {
  std::string store;
  std::string record;
  std::string routine = "qel_extract_text";
  std::string library;
  std::string create;
  std::string blobField;
  int part = 0;
  std::string arguments;
  bool argumentsGiven = false;
  bool noNul = false;
  // -1 means vyk_arguments_length is the real byte count of arguments; 0 or more is passed as
  // given, even when it disagrees with the text.
  long argumentsLength = -1;
  std::string path, file, pipe, memory;
  long fileOffset = 0;
  bool blob = false;
  // -1 means vyk_options is built from the document options used; 0 or more replaces that value
  // entirely.
  long options = -1;
  bool noBlob = false;
  std::string name1, name2;
  std::string user = "norbhost";
  int charset = 0;
  std::vector<std::string> terms;
  int baffit = 0;
  bool current = false;
  bool save = true;
  bool quiet = false;
  std::string dataOut;
  // 0 means a single call on the record named on the command line; 1 or more means that many
  // records with a number appended.
  int threads = 0;
  int repeat = 1;
  // Raw -failcall texts in CALL[:SKIP[:STATUS]] form, split and armed by main before any record is
  // loaded.
  std::vector<std::string> faults;
};

void usage() {
  std::cout << "usage: norbhost [options] <store> <record>\n"
               "Plays the database server: calls a routine of libhostext.so for a record and prints\n"
               "the outcome as JSON.\n"
               "  -call NAME        exported routine (default qel_extract_text; \"none\": no call)\n"
               "  -lib PATH         the library (default libhostext.so beside norbhost)\n"
               "  -create FILE      create the record; FILE's bytes go into its blob field\n"
               "  -blobfield NAME   the STRING field (default: the store's first)\n"
               "  -part N           record part of the blob cursor (default 0, the head)\n"
               "  -arg KEY=VALUE    an argument line (repeatable)\n"
               "  -argtext TEXT     the argument text as given (\\n, \\r and \\\\ are escapes)\n"
               "  -argsfile FILE    the argument text from a file, byte for byte\n"
               "  -nonul            no NUL after the argument text\n"
               "  -arglength N      vyk_arguments_length as given\n"
               "  -path FILE        FD_PATH: the path, without a NUL after it\n"
               "  -file FILE        FD_FILE: FILE opened; -offset N positions the stream N bytes in\n"
               "  -pipe FILE        FD_FILE: a pipe that carries FILE's bytes\n"
               "  -memory FILE      FD_MEMORY: FILE's bytes in a block\n"
               "  -blob             FD_MEMORY without data: the record's blob\n"
               "  -options N        vyk_options as given\n"
               "  -noblob           FD_NO_BLOB in vyk_flags\n"
               "  -name1 T, -name2 T  the server's name fields\n"
               "  -user NAME        the client's user (default norbhost)\n"
               "  -charset N        session character set (1, 16, 17)\n"
               "  -terms A,B        query terms whose hits the runtime reports\n"
               "  -baffit N         what VykBaffitMode answers (1 or 3)\n"
               "  -current          make the record the current item (metadata copy)\n"
               "  -failcall CALL[:SKIP[:STATUS]]  the runtime call CALL fails once after SKIP calls\n"
               "  -nosave           do not save the record\n"
               "  -quiet            leave the record's fields and a block handed back out of the output\n"
               "  -dataout FILE     also write a block the routine hands back (an archive) to FILE\n"
               "  -threads N        N calls at once on the records <record>1 .. <record>N\n"
               "  -repeat M         each thread calls M times\n"
               "  -h, --help, -?    this text\n"
               "Exit codes: 0 every call returned 1 (success), or -call none; 1 norbhost failed (session,\n"
               "store, record, library, document or saving; the message on standard error); 2 wrong\n"
               "options; 3 a routine returned a failure (its value is \"return\" in the JSON printed).\n";
}

// The whole file; a directory or a file that cannot be read is an error, not
// an empty document.
bool readFile(const std::string& path, std::string* out, std::string* error) {
  // A directory usually opens here; its read then fails with EISDIR, which is how a directory
  // becomes an error rather than an empty document.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  // The output is cleared before reading, so -argsfile replaces any text gathered from earlier
  // -arg or -argtext options; options after it append.
  out->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not treated as the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last character has no escape to pair with and is kept as written.
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      // Unknown escapes keep the escaped character: "a\nb\\q" gives a, newline, b, backslash, q.
      // \t is handled although the usage text does not list it.
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

enum class Parsed { kCall, kHelp, kWrong };

bool unknownOption(const std::string& option, std::string* error) {
  *error = "unknown option " + option;
  return false;
}

// Returns false in two ways: with error set (unknown option, bad positionals, bad range,
// unreadable -argsfile) or with error empty, which value() causes when the last argument lacks its
// value.
bool parseOptions(int argc, char** argv, Options* o, std::string* error) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* target) {
      // No error text is set here; parse recognises the empty error and names argv[argc - 1], the
      // option left without a value.
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-call") {
      if (!value(&o->routine)) return false;
    } else if (a == "-lib") {
      if (!value(&o->library)) return false;
    } else if (a == "-create") {
      if (!value(&o->create)) return false;
    } else if (a == "-blobfield") {
      if (!value(&o->blobField)) return false;
    } else if (a == "-part") {
      if (!value(&v)) return false;
      o->part = atoi(v.c_str());
    } else if (a == "-arg") {
      if (!value(&v)) return false;
      // Each -arg adds one line ending in a newline, so "-arg a=1 -arg b=2" gives "a=1\nb=2\n";
      // -argtext and -argsfile add to the same text.
      o->arguments += v + "\n";
      o->argumentsGiven = true;
    } else if (a == "-argtext") {
      if (!value(&v)) return false;
      o->arguments += unescape(v);
      o->argumentsGiven = true;
    } else if (a == "-argsfile") {
      if (!value(&v)) return false;
      if (!readFile(v, &o->arguments, error)) return false;
      o->argumentsGiven = true;
    } else if (a == "-nonul") o->noNul = true;
    else if (a == "-arglength") {
      if (!value(&v)) return false;
      o->argumentsLength = atol(v.c_str());
    } else if (a == "-path") {
      if (!value(&o->path)) return false;
    } else if (a == "-file") {
      if (!value(&o->file)) return false;
    } else if (a == "-offset") {
      if (!value(&v)) return false;
      o->fileOffset = atol(v.c_str());
    } else if (a == "-pipe") {
      if (!value(&o->pipe)) return false;
    } else if (a == "-memory") {
      if (!value(&o->memory)) return false;
    } else if (a == "-blob") o->blob = true;
    else if (a == "-options") {
      if (!value(&v)) return false;
      // Base 0 accepts decimal, 0x hex and leading-zero octal; like atoi elsewhere, text that is
      // not a number yields 0.
      o->options = strtol(v.c_str(), nullptr, 0);
    } else if (a == "-noblob") o->noBlob = true;
    else if (a == "-name1") {
      if (!value(&o->name1)) return false;
    } else if (a == "-name2") {
      if (!value(&o->name2)) return false;
    } else if (a == "-user") {
      if (!value(&o->user)) return false;
    } else if (a == "-charset") {
      if (!value(&v)) return false;
      o->charset = atoi(v.c_str());
    } else if (a == "-terms") {
      if (!value(&v)) return false;
      std::stringstream list(v);
      // Empty items are kept: "a,,b" gives three terms, the middle one empty.
      for (std::string t; std::getline(list, t, ',');) o->terms.push_back(t);
    } else if (a == "-baffit") {
      if (!value(&v)) return false;
      o->baffit = atoi(v.c_str());
    } else if (a == "-current") o->current = true;
    else if (a == "-failcall") {
      if (!value(&v)) return false;
      o->faults.push_back(v);
    } else if (a == "-nosave") o->save = false;
    else if (a == "-quiet") o->quiet = true;
    else if (a == "-dataout") {
      if (!value(&o->dataOut)) return false;
    } else if (a == "-threads") {
      if (!value(&v)) return false;
      o->threads = atoi(v.c_str());
    } else if (a == "-repeat") {
      if (!value(&v)) return false;
      o->repeat = atoi(v.c_str());
    } else if (!a.empty() && a[0] == '-') return unknownOption(a, error);
    else rest.push_back(a);
  }
  // Anything not starting with '-' is positional; exactly two are needed, the store and then the
  // record.
  if (rest.size() != 2) {
    *error = "a store and a record name are needed";
    return false;
  }
  if (o->repeat < 1 || o->threads < 0 || o->threads > 256) {
    *error = "-repeat takes 1 or more, -threads 0 to 256";
    return false;
  }
  o->store = rest[0];
  o->record = rest[1];
  return true;
}

Parsed parse(int argc, char** argv, Options* o) {
  // No arguments at all prints the usage text and exits 0.
  if (argc == 1) return Parsed::kHelp;
  // Help options are looked for before any parsing, so a help option anywhere wins even when other
  // options are wrong.
  for (int i = 1; i < argc; ++i) {
    if (baselib::isToolHelpOption(argv[i])) return Parsed::kHelp;
  }
  std::string error;
  if (parseOptions(argc, argv, o, &error)) return Parsed::kCall;
  if (error.empty()) error = std::string("option ") + argv[argc - 1] + " needs a value";
  // Whatever went wrong: one line, and where to look.
  std::cerr << "norbhost: " << error << "; run 'norbhost --help' for the options\n";
  return Parsed::kWrong;
}

// The loaded library and the address of the routine; runCall casts routine to the signature chosen
// by the routine's name.
struct Library {
  DynLib* lib = nullptr;
  void* routine = nullptr;
};

// One call: its record, its FilterData and what it printed.
struct Call {
  // Shared by all repeats of one thread: they reuse the same record control, and the failure flags
  // are only ever set, never cleared.
  std::string record;
  OpenRecord open;
  TJsonValue* result = nullptr;
  std::string error;
  bool hostFailed = false;  // a document that could not be handed over, a record not saved
  bool routineFailed = false;
};

// A pipe whose far end a thread fills with the document, so the stream cannot seek.
struct PipeFeed {
  FILE* stream = nullptr;
  std::thread feeder;
  ~PipeFeed() {
    if (feeder.joinable()) feeder.join();
  }
};

// The lambda captures bytes by value, so the feeder owns its copy. Closing the write end when done
// gives the reader end of file.
bool openPipe(const std::string& bytes, PipeFeed* feed) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  feed->stream = fdopen(fds[0], "rb");
  int writeEnd = fds[1];
  feed->feeder = std::thread([writeEnd, bytes]() {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(writeEnd, bytes.data() + done, bytes.size() - done);
      // A failed write, for example after the read end is closed, ends the feed; the remaining
      // bytes are dropped.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(writeEnd);
  });
  return feed->stream != nullptr;
}

// One call for one record. It builds a FilterData, makes the call, turns the outcome into a JSON
// object, then releases everything it allocated and saves the record if -nosave was not given. The
// returned object goes into main's output.
TJsonValue* runCall(const Options& o, const Library& lib, Call& call, int blobField) {
  TJsonObject* out = TJsonObject_New();
  Add(out, "record", JsonString(call.record));
  Add(out, "routine", JsonString(o.routine));
  VykRecord record = call.open.record;
  // Done before FilterData is filled, so the routine sees the record as the current item during
  // the call.
  if (o.current) VykServerSetCurrentItem(o.store.c_str(), record, 0, 0);

  FilterData data;
  // Zeroing leaves every field the options do not set (data, lengths, flags, result, message) at 0
  // or null.
  memset(&data, 0, sizeof data);
  data.vyk_record = record;
  VykCursor blobCursor = nullptr;
  if (blobField > 0) {
    // With -part N above 0 the cursor first selects that record part; with the default 0 it points
    // at the head.
    if (o.part > 0) VykSetRecordPart(&blobCursor, record, o.part);
    VykSetCursor(&blobCursor, record, blobField, 0, 0);
  }
  data.vyk_blob_cursor = blobCursor;
  // snprintf truncates a long name to fit the buffer and always ends it with a NUL.
  snprintf(data.vyk_name1, sizeof data.vyk_name1, "%s", o.name1.c_str());
  snprintf(data.vyk_name2, sizeof data.vyk_name2, "%s", o.name2.c_str());

  // The argument text in a block of exactly its length (and a NUL unless -nonul).
  char* arguments = nullptr;
  if (o.argumentsGiven) {
    // Exactly the bytes: a read past them is caught by the sanitizer build.
    arguments = static_cast<char*>(malloc(std::max<size_t>(1, o.arguments.size() + (o.noNul ? 0 : 1))));
    memcpy(arguments, o.arguments.data(), o.arguments.size());
    if (!o.noNul) arguments[o.arguments.size()] = '\0';
    data.vyk_arguments = arguments;
    // With -arglength 100 and a 10-byte text, 100 is passed while only 10 bytes exist; without
    // -arglength the value is 10.
    data.vyk_arguments_length =
        static_cast<int32_t>(o.argumentsLength >= 0 ? o.argumentsLength : static_cast<long>(o.arguments.size()));
  }
  // Several document options may be combined: their FD_ flags are ORed together, and vyk_data
  // keeps the pointer set last in this order (path, file, pipe, memory, blob).
  int options = 0;
  char* pathBytes = nullptr;
  std::string memoryBytes;
  char* memoryBlock = nullptr;
  FILE* file = nullptr;
  PipeFeed feed;
  std::string documentError;
  if (!o.path.empty()) {
    options |= FD_PATH;
    // Only the path bytes are copied, with no NUL, so the routine has to rely on vyk_data_length.
    pathBytes = static_cast<char*>(malloc(std::max<size_t>(1, o.path.size())));
    memcpy(pathBytes, o.path.data(), o.path.size());
    data.vyk_data = pathBytes;
    data.vyk_data_length = static_cast<int32_t>(o.path.size());
  }
  if (!o.file.empty()) {
    options |= FD_FILE;
    struct stat info {};
    file = fopen(o.file.c_str(), "rbe");
    // A missing file, a directory or a failed seek to -offset all end in the same message; the
    // routine is then not called.
    if (file == nullptr || fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode) ||
        (o.fileOffset > 0 && fseek(file, o.fileOffset, SEEK_SET) != 0))
      documentError = "cannot open " + o.file;
    // The FILE is handed over even on error and closed below; the call itself is skipped because
    // documentError is set.
    data.vyk_data = file;
  }
  if (!o.pipe.empty()) {
    options |= FD_FILE;
    std::string bytes;
    // The pipe is made only when the file was read; a read error leaves readFile's message in
    // documentError.
    if (readFile(o.pipe, &bytes, &documentError) && !openPipe(bytes, &feed))
      documentError = "cannot make a pipe for " + o.pipe;
    data.vyk_data = feed.stream;
  }
  if (!o.memory.empty()) {
    options |= FD_MEMORY;
    // On a read error documentError is set and the block still holds whatever was read; the call
    // is skipped.
    readFile(o.memory, &memoryBytes, &documentError);
    memoryBlock = static_cast<char*>(malloc(std::max<size_t>(1, memoryBytes.size())));
    memcpy(memoryBlock, memoryBytes.data(), memoryBytes.size());
    data.vyk_data = memoryBlock;
    data.vyk_data_length = static_cast<int32_t>(memoryBytes.size());
  }
  if (o.blob) {
    options |= FD_MEMORY;
    // -blob comes last, so it clears any document set before it and leaves FD_MEMORY with no data,
    // which per the usage text means the record's blob.
    data.vyk_data = nullptr;
    data.vyk_data_length = 0;
  }
  data.vyk_options = o.options >= 0 ? static_cast<int32_t>(o.options) : options;
  if (o.noBlob) data.vyk_flags |= FD_NO_BLOB;
  // Saved so that after the call a replaced vyk_data (a block handed back) and a changed argument
  // pointer or length can be detected.
  void* documentPointer = data.vyk_data;
  char* argumentsPointer = data.vyk_arguments;
  int32_t argumentsLength = data.vyk_arguments_length;

  if (!documentError.empty()) {
    Add(out, "error", JsonString(documentError));
    call.hostFailed = true;
  } else if (lib.routine != nullptr) {
    int rv;
    // qel_metacopy has a different signature and is called with four null arguments; every other
    // name is called with the FilterData.
    if (o.routine == "qel_metacopy")
      rv = reinterpret_cast<MetaCopyRoutine>(lib.routine)(nullptr, nullptr, nullptr, nullptr);
    else rv = reinterpret_cast<FilterRoutine>(lib.routine)(&data);
    Add(out, "return", TJsonValue_NewInt(rv));
    if (rv != kRoutineSucceeded) call.routineFailed = true;
    Add(out, "vyk_result", TJsonValue_NewInt(data.vyk_result));
    Add(out, "vyk_message",
        JsonString(std::string(data.vyk_message, strnlen(data.vyk_message, sizeof data.vyk_message))));
    Add(out, "vyk_flags", TJsonValue_NewInt(data.vyk_flags));
    Add(out, "vyk_options", TJsonValue_NewInt(data.vyk_options));
    Add(out, "vyk_data_length", TJsonValue_NewInt(data.vyk_data_length));
    Add(out, "vyk_name1", JsonString(std::string(data.vyk_name1, strnlen(data.vyk_name1, 32))));
    Add(out, "vyk_name2", JsonString(std::string(data.vyk_name2, strnlen(data.vyk_name2, 32))));
    Add(out, "arguments_unchanged",
        TJsonValue_NewBool(data.vyk_arguments == argumentsPointer && data.vyk_arguments_length == argumentsLength));
    // A new, non-null vyk_data counts as a block from the routine. A negative length is read as
    // empty. The block is freed with KvoMemFree after it is printed and written.
    if (data.vyk_data != documentPointer && data.vyk_data != nullptr) {
      // A block the extension handed over (version text, archive): the server's to free.
      const std::string block(static_cast<char*>(data.vyk_data),
                              static_cast<size_t>(data.vyk_data_length > 0 ? data.vyk_data_length : 0));
      // Quiet output keeps the outcome short: an archive runs to many kilobytes.
      if (!o.quiet) Add(out, "vyk_data", JsonString(block));
      if (!o.dataOut.empty()) {
        std::ofstream file(o.dataOut, std::ios::binary | std::ios::trunc);
        file << block;
        if (!file.flush()) {
          Add(out, "dataout_error", JsonString("cannot write " + o.dataOut));
          call.hostFailed = true;
        }
      }
      KvoMemFree(data.vyk_data);
    }
    // Reported only for -file, because file is null for a pipe; it shows how far the routine moved
    // the stream.
    if (file != nullptr) Add(out, "file_position", TJsonValue_NewInteger(static_cast<int64_t>(ftell(file))));
  }
  if (blobCursor != nullptr) VykDeleteCursor(&blobCursor);
  if (file != nullptr) fclose(file);
  if (feed.stream != nullptr) fclose(feed.stream);
  free(arguments);
  free(pathBytes);
  free(memoryBlock);

  // Saving happens even when the call was skipped or the routine failed. A save status that is not
  // odd sets hostFailed.
  if (o.save) {
    int status = VykPutRecord(record);
    Add(out, "saved", TJsonValue_NewBool(odd(status)));
    if (!odd(status)) {
      Add(out, "save_error", JsonString(StatusText(status)));
      call.hostFailed = true;
    }
  }
  return TJsonValue_NewObject(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Ignoring SIGPIPE keeps the pipe feeder from killing the process when the routine closes or
  // stops reading the pipe early; write then just fails.
  signal(SIGPIPE, SIG_IGN);
  Options o;
  switch (parse(argc, argv, &o)) {
    case Parsed::kHelp:
      usage();
      return kExitSucceeded;
    case Parsed::kWrong:
      return kExitWrongOptions;
    case Parsed::kCall:
      break;
  }

  // Session settings (character set, query terms, baffit mode, faults) are applied in this order
  // after the session opens and before any record is loaded or any call is made.
  if (!odd(VykServerOpenSession(o.user.c_str()))) {
    std::cerr << "norbhost: cannot open a session: " << StatusText(VykRetCode()) << "\n";
    return kExitHostFailed;
  }
  if (o.charset != 0 && !odd(VykServerSetCharset(o.charset))) {
    std::cerr << "norbhost: unknown character set " << o.charset << "\n";
    return kExitHostFailed;
  }
  if (!o.terms.empty()) {
    std::vector<const char*> terms;
    for (const std::string& t : o.terms) terms.push_back(t.c_str());
    VykServerSetQueryTerms(terms.data(), static_cast<int>(terms.size()));
  }
  if (o.baffit != 0 && !odd(VykServerSetBaffitMode(o.baffit))) {
    std::cerr << "norbhost: -baffit takes 1 or 3\n";
    return kExitHostFailed;
  }
  // "X" arms X with skip 0 and status VYK_ERR_STORE_IO; "X:2:5" gives skip 2, status 5; "X::5"
  // gives skip 0 (atoi of ""), status 5.
  for (const std::string& fault : o.faults) {
    std::string call = fault;
    int skip = 0;
    int status = VYK_ERR_STORE_IO;
    size_t colon = call.find(':');
    if (colon != std::string::npos) {
      std::string rest = call.substr(colon + 1);
      call.resize(colon);
      skip = atoi(rest.c_str());
      size_t second = rest.find(':');
      if (second != std::string::npos) status = atoi(rest.c_str() + second + 1);
    }
    if (!odd(VykServerFailCall(call.c_str(), skip, status))) {
      std::cerr << "norbhost: cannot arm the fault " << fault << "\n";
      return kExitHostFailed;
    }
  }

  std::string error;
  // The blob field is required only for -create and -blob. Otherwise 0 is accepted, and runCall
  // then builds no blob cursor.
  int blobField = BlobField(o.store, o.blobField, &error);
  if (blobField == 0 && (!o.create.empty() || o.blob)) {
    std::cerr << "norbhost: " << error << "\n";
    return kExitHostFailed;
  }
  std::string document;
  if (!o.create.empty() && !readFile(o.create, &document, &error)) {
    std::cerr << "norbhost: " << error << "; no record created\n";
    return kExitHostFailed;
  }

  Library lib;
  if (o.routine != "none") {
    std::string path = o.library;
    if (path.empty()) {
      char dir[1024];
      // The result is used as a directory with /libhostext.so appended; if it cannot be found the
      // program exits 1 without a message.
      if (GetExecutablePath(dir, sizeof dir) == nullptr) return kExitHostFailed;
      path = std::string(dir) + "/libhostext.so";
    }
    if (LoadDynLib(path.c_str(), &lib.lib) != DYNLIB_OK) {
      char text[1024];
      std::cerr << "norbhost: cannot load " << path << ": " << GetDynLoadError(text, sizeof text) << "\n";
      return kExitHostFailed;
    }
    // A null address counts as a missing export even when LoadProc reports success.
    if (LoadProc(lib.lib, 0, o.routine.c_str(), &lib.routine) != DYNLIB_OK || lib.routine == nullptr) {
      std::cerr << "norbhost: " << path << " exports no routine " << o.routine << "\n";
      return kExitHostFailed;
    }
  }

  const int threads = o.threads > 0 ? o.threads : 1;
  std::vector<Call> calls(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    Call& call = calls[static_cast<size_t>(t)];
    // With -threads 3 and record "doc" the records are doc1, doc2 and doc3. With -create each is
    // created; if any fails to load, the program exits before any call is made.
    call.record = o.threads > 0 ? o.record + std::to_string(t + 1) : o.record;
    if (!LoadRecord(o.store, call.record, !o.create.empty(), document, blobField, o.part, &call.open, &error)) {
      std::cerr << "norbhost: " << error << "\n";
      return kExitHostFailed;
    }
  }

  // One result list per thread, so threads never push into the same vector; each list holds repeat
  // entries.
  std::vector<std::vector<TJsonValue*>> results(static_cast<size_t>(threads));
  // The timing covers only the calls, not loading, re-reading or printing.
  const auto start = std::chrono::steady_clock::now();
  auto work = [&](int t) {
    for (int r = 0; r < o.repeat; ++r)
      results[static_cast<size_t>(t)].push_back(runCall(o, lib, calls[static_cast<size_t>(t)], blobField));
  };
  if (threads == 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& th : pool) th.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  bool hostFailed = false, routineFailed = false;
  TJsonArray* list = TJsonArray_New();
  for (int t = 0; t < threads; ++t) {
    Call& call = calls[static_cast<size_t>(t)];
    // The failure flags are ORed over all threads; since they are never cleared, one failed repeat
    // marks the whole run.
    hostFailed = hostFailed || call.hostFailed;
    routineFailed = routineFailed || call.routineFailed;
    for (TJsonValue* v : results[static_cast<size_t>(t)]) {
      if (!o.quiet && v->type == TJSON_OBJECT) {
        // The fields as stored, read through a fresh control when saved.
        OpenRecord reread;
        std::string why;
        // After a save, the fields are read through a new control at the head (part 0) so they
        // show what was stored. Without a save, or if the reload fails, the call's own control is
        // used.
        bool fresh = o.save && LoadRecord(o.store, call.record, false, "", blobField, 0, &reread, &why);
        Add(v->u.object, "fields",
            TJsonValue_NewArray(RecordFields(o.store, fresh ? reread.record : call.open.record)));
        if (fresh) VykDeleteRecordControl(&reread.record);
      }
      TJsonArray_Append(list, v);
    }
    // The call's control is deleted only after every repeat's result has read its fields through
    // it.
    VykDeleteRecordControl(&call.open.record);
  }
  TJsonArray* messages = TJsonArray_New();
  for (;;) {
    char text[2048];
    int length = sizeof text;
    int kind = 0;
    // Messages are taken until a status other than OK or TRUNCATED; a truncated message is still
    // reported, with whatever fits in 2048 bytes.
    int rc = VykServerTakeMessage(&kind, text, &length);
    if (rc != VYK_OK && rc != VYK_TRUNCATED) break;
    TJsonObject* m = TJsonObject_New();
    Add(m, "kind", JsonString(kind == -1 ? "error" : "information"));
    Add(m, "text", JsonString(text));
    TJsonArray_Append(messages, TJsonValue_NewObject(m));
  }
  TJsonObject* top = TJsonObject_New();
  Add(top, "calls", TJsonValue_NewArray(list));
  Add(top, "messages", TJsonValue_NewArray(messages));
  Add(top, "threads", TJsonValue_NewInt(threads));
  Add(top, "seconds", TJsonValue_NewNumber(seconds));
  // With 4 threads, -repeat 10 and 2 seconds, this gives 4 * 10 / 2 = 20; a zero duration gives 0.
  Add(top, "calls_per_second", TJsonValue_NewNumber(seconds > 0 ? threads * o.repeat / seconds : 0));
  TJsonValue* root = TJsonValue_NewObject(top);
  char* text = nullptr;
  TJsonValue_ToString(root, &text, 0, 0);
  std::cout << (text != nullptr ? text : "{}") << std::endl;
  KvoMemFree(text);
  TJsonValue_Delete(root);
  VykServerCloseSession();
  if (lib.lib != nullptr) UnloadDynLib(lib.lib);
  // Host failures take precedence: a run with both a failed save and a failed routine exits 1, not
  // 3.
  if (hostFailed) return kExitHostFailed;
  return routineFailed ? kExitRoutineFailed : kExitSucceeded;
}
