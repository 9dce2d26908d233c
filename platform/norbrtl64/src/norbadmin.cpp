// norbadmin: administration of the runtime stand-in's stores and accounts.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "accounts.h"
#include "baselib_internal/help_options.h"
#include "design.h"
#include "norbrtl64/norbrtl.h"
#include "record_data.h"
#include "record_dump.h"
#include "store_file.h"
#include "store_paths.h"

using namespace norbrtl;

namespace {

void usage() {
  std::cout << "usage: norbadmin create <store> <design file>\n"
               "       norbadmin drop <store>\n"
               "       norbadmin adduser <user>      (password on standard input)\n"
               "       norbadmin list <store>\n"
               "       norbadmin dump <store> [<record name>]\n"
               "       norbadmin index <store>\n"
               "       norbadmin pending <store>     (background indexing requests not yet carried out)\n"
               "The stores live in <data area>/norbrtl/; the data area is NORBRTL_DATA_AREA, else the\n"
               "database server's data area from the registry store.\n";
}

// Argument errors exit with 2, while fail exits with 1.
int wrongArguments() {
  std::cerr << "norbadmin: wrong arguments; run 'norbadmin --help' for the usage\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "norbadmin: " << message << "\n";
  return 1;
}

// One line from standard input, without echo when it is a terminal.
bool readPassword(std::string& password) {
  // Echo is turned off only when standard input is a terminal. The saved settings are restored
  // even if the read fails, and a trailing carriage return is removed.
  bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty) {
    std::cerr << "Password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, password));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return ok;
}

// Indexes in this process and waits for it to finish, unlike the background indexer. The three
// open statuses get separate messages.
int indexStore(const std::string& dir, const std::string& name) {
  Connection db;
  Design design;
  std::string created;
  int status = openStoreFile(dir, name, db, design, created);
  if (status == VYK_ERR_NO_STORE) return fail("store " + name + " does not exist");
  if (status == VYK_ERR_STORE_FORMAT) return fail("store " + name + " has a format this norbadmin does not know");
  if (status != VYK_OK) return fail("cannot open store " + name);
  return indexChangedRecords(db, design) ? 0 : fail("indexing " + name + " failed");
}

}  // namespace

int main(int argc, char** argv) {
  // A help option anywhere on the line turns the call into a plain usage print that exits with 0.
  for (int i = 1; i < argc; ++i) {
    if (baselib::isToolHelpOption(argv[i])) argc = 1;
  }
  if (argc == 1) {
    usage();
    return 0;
  }
  std::string command = argv[1];
  // The command line is checked before the data area is looked for.
  const bool known =
      ((command == "create") && argc == 4) || (command == "dump" && (argc == 3 || argc == 4)) ||
      ((command == "drop" || command == "adduser" || command == "list" || command == "index" || command == "pending") &&
       argc == 3);
  if (!known) return wrongArguments();
  std::string dir;
  std::string error;
  if (!storeDirectory(dir, error)) return fail(error);

  // Each branch repeats its argc check from known.
  if (command == "create" && argc == 4) {
    Design design;
    if (!parseDesignFile(argv[3], design, error)) return fail(std::string(argv[3]) + ": " + error);
    if (createStoreFile(dir, argv[2], design, error) != VYK_OK) return fail(error);
    std::cout << "created store " << argv[2] << " with " << design.fields.size() << " fields\n";
    return 0;
  }
  if (command == "drop" && argc == 3) {
    if (dropStoreFile(dir, argv[2], error) != VYK_OK) return fail(error);
    return 0;
  }
  if (command == "adduser" && argc == 3) {
    std::string password;
    // A failed read, such as end of input before any line, counts as no password, while an empty
    // line is passed on.
    if (!readPassword(password)) return fail("no password on standard input");
    if (addAccount(dir, argv[2], password, error) != VYK_OK) return fail(error);
    return 0;
  }
  if (command == "list" && argc == 3) {
    if (listRecords(dir, argv[2], std::cout, error) != VYK_OK) return fail(error);
    return 0;
  }
  if (command == "dump" && (argc == 3 || argc == 4)) {
    // The record name is optional, and three arguments pass an empty one.
    if (dumpRecords(dir, argv[2], argc == 4 ? argv[3] : "", std::cout, error) != VYK_OK) return fail(error);
    return 0;
  }
  if (command == "index" && argc == 3) return indexStore(dir, argv[2]);
  if (command == "pending" && argc == 3) {
    if (listIndexRequests(dir, argv[2], std::cout, error) != VYK_OK) return fail(error);
    return 0;
  }
  return wrongArguments();
}
