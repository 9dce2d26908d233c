// A second process for the tests: it works on a store through the runtime,
// one command per line on standard input, one answer per line on standard
// output (a status, or a value for get).
//   open <mode> <record name>   binds a control and loads the record
//   set <field> <value>         replaces item 1 of the field
//   get <field>                 item 1 of the field
//   put                         writes the record
#include <iostream>
#include <sstream>
#include <string>

#include "norbrtl64/norbrtl.h"
#include "norbrtl64/server.h"

int main() {
  if (VykServerOpenSession("writer") != VYK_OK) return 1;
  VykRecord rec = nullptr;
  VykCreateRecordControl(&rec);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    int status = VYK_ERR_ARGUMENT;
    if (command == "open") {
      int mode = 0;
      std::string name;
      in >> mode >> name;
      int number = 0;
      status = VykSetBase(rec, "STORE", mode);
      if (status == VYK_OK) status = VykCheckRecordName(rec, name.c_str(), &number);
      if (status == VYK_NAME_EXISTS) status = VykGetRecordInBase(rec, number);
    } else if (command == "set" || command == "get") {
      int field = 0;
      in >> field;
      std::string value;
      std::getline(in >> std::ws, value);
      VykCursor cur = nullptr;
      status = VykSetCursor(&cur, rec, field, 0, 1);
      if (status == VYK_OK && command == "set") {
        status = VykReplaceItem(cur, value.data(), static_cast<int>(value.size()));
      } else if (status == VYK_OK) {
        char buf[256];
        int len = sizeof buf;
        status = VykGetItem(cur, buf, &len);
        if (status == VYK_OK) {
          VykDeleteCursor(&cur);
          std::cout << std::string(buf, static_cast<size_t>(len)) << std::endl;
          continue;
        }
      }
      VykDeleteCursor(&cur);
    } else if (command == "put") {
      status = VykPutRecord(rec);
    }
    std::cout << status << std::endl;
  }
  VykDeleteRecordControl(&rec);
  VykServerCloseSession();
  return 0;
}
