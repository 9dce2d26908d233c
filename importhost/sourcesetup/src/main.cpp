// sourcesetup: writes the configuration template of a data source for one
// connector from the properties the connector describes, or lists the
// registered connectors.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "baselib_internal/help_options.h"
#include "conflocator/conf_locator.h"
#include "connectorbase/connector_api.h"
#include "template_writer.h"

using namespace sourcesetup;

namespace {

// Options match without regard to case, so "-C", "-I" or "--LIST" act like their lower-case forms.
bool Is(const char* argument, const char* option) {
  return strcasecmp(argument, option) == 0;
}

const char kUsage[] =
    "USAGE: sourcesetup [options]\n"
    "\n"
    "Options:\n"
    "  -c <configfile     Orvoqel configuration file (vyr.conf)\n"
    "  -o <outputfile>    Write the template to this file\n"
    "  -i <connectorid>   The ID of the connector to write a template for\n"
    "  -n <dsname>        The name of to give the data source\n"
    "  -p:name=value      Assign a value to a specified property\n"
    "\n"
    "  --list             List available connectors\n"
    "\n";

// write may take only part of the buffer, so this loops until every byte is out and retries a call
// interrupted by a signal; an error or a zero-byte write returns false and leaves errno for the
// caller's message.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Values given on the command line may be secrets: such a template is
// readable by its owner only.
bool WriteOutput(const std::string& path, const std::string& text, bool hasValues) {
  mode_t mode = hasValues ? 0600 : 0644;
  // The mode applies only when the file is created; O_TRUNC drops old content and O_NOFOLLOW makes
  // the open fail if the last path component is a symbolic link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    printf("ERROR: Unable to open output file for writing\n");
    return false;
  }
  // An existing file keeps its old mode through open, so fchmod narrows it to 0600 whenever values
  // were given; if fchmod fails nothing is written.
  bool ok = (!hasValues || fchmod(fd, 0600) == 0) && WriteAll(fd, text);
  if (close(fd) != 0) ok = false;
  if (!ok) printf("ERROR: Unable to write the template to %s: %s\n", path.c_str(), strerror(errno));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is scanned for before anything else, so it wins over other errors: "-i x -HELP" prints
  // the usage and exits 0.
  for (int i = 1; i < argc; ++i) {
    if (baselib::isImportHelpOption(argv[i])) {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  std::string configPath;
  std::string outputPath;
  std::string name;
  TemplateContext context;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    // An option in last place has no value and is ignored, so a lone "-i" ends in the missing
    // connector ID error below.
    bool hasValue = i + 1 < argc;
    if (Is(argv[i], "-c")) {
      if (hasValue) configPath = argv[++i];
    } else if (Is(argv[i], "-o")) {
      if (hasValue) outputPath = argv[++i];
    } else if (Is(argv[i], "-i")) {
      if (hasValue) context.connectorId = argv[++i];
    } else if (Is(argv[i], "-n")) {
      if (hasValue) name = argv[++i];
    } else if (Is(argv[i], "--list")) {
      list = true;
    }
  }
  // --list needs no connector ID; with it, -i, -n and -o are parsed but never used, so no output
  // file is made.
  if (!list && context.connectorId.empty()) {
    printf("ERROR: No connector ID specified.\n");
    return 1;
  }
  // Without -c the file is looked up from the program path; if that fails, configPath stays empty
  // and is passed on as is.
  if (configPath.empty()) {
    char path[4096];
    if (conflocator::GetConfFilePath(argv[0], "vyr.conf", path, sizeof path)) configPath = path;
  }
  int rc = VyrInitialize(configPath.c_str());
  if (rc != 0) {
    printf("ERROR: %d: Failed to initialize the Orvoqel connector API\n", rc);
    return 1;
  }
  if (list) {
    int index = 0;
    char id[256];
    while (VyrEnumerateConnectors(&index, id, sizeof id) == 0) printf("%d. %s\n", index, id);
    VyrUninitialize();
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
  }
  rc = VyrLoadConnector(context.connectorId.c_str(), 0);
  if (rc != 0) {
    char text[255] = "";
    VyrGetLastError(text, sizeof text);
    printf("ERROR: %d: Failed to load the '%s' connector: %s\n", rc, context.connectorId.c_str(), text);
    VyrUninitialize();
    return 1;
  }
  // AddTemplateValue inserts at the front and lookups take the first match, so this pair, stored
  // before any -p value, is overridden by "-p:Connector=...".
  context.values.push_back({"Connector", context.connectorId});
  size_t given = 0;
  for (int i = 1; i < argc; ++i) {
    std::string text;
    if (strncasecmp(argv[i], "-p:", 3) == 0) {
      text = argv[i] + 3;
    } else if (Is(argv[i], "-p") && i + 1 < argc) {
      text = argv[++i];
    } else {
      continue;
    }
    size_t before = context.values.size();
    AddTemplateValue(context, text);
    // Counts only stored assignments; "-p:NoEquals" adds nothing, so on its own it leaves the file
    // at mode 0644.
    given += context.values.size() - before;
  }
  WriteTemplateHead(context, name);
  // Properties are requested by index from 0 until the connector returns nonzero; the buffers are
  // reset each round so nothing from one property carries into the next.
  for (int index = 0;; ++index) {
    char property[64] = "";
    char example[256] = "";
    char description[4096] = "";
    int flag = 0;
    if (VyrDescribeProperty(context.connectorId.c_str(), index, property, sizeof property, example, sizeof example,
                            &flag, description, sizeof description) != 0) {
      break;
    }
    AppendProperty(context, property, example, flag, description);
  }
  bool written;
  if (!outputPath.empty()) {
    written = WriteOutput(outputPath, context.text, given > 0);
  } else {
    written = fputs(context.text.c_str(), stdout) >= 0;
  }
  VyrUninitialize();
  // Buffered standard output may fail only when flushed, for example on a full device, so the
  // flush decides the exit status as well.
  if (fflush(stdout) != 0 || ferror(stdout)) written = false;
  return written ? 0 : 1;
}
