// A scripted connector for the engine's tests. The data-source property
// Script names its script, read again at every Connect; one line per item:
//   item  <key=value>...   listed by a scan (Connect 0)
//   event <key=value>...   delivered by monitoring (Connect 1), which then
//                          waits for the break event
//   check id=<id> result=<n>   what CheckItem answers (default 0)
//   connectfail <code>     Connect fails with that code
//   monitorfail <code>     monitoring fails with that code once the events
//                          are delivered, instead of waiting for the break
//   tree <directory>       every file below it is an item: its path the id,
//                          its modification time the time, LoadItem reads it
// Keys: id, old, kind (updated|deleted|renamed), container=1, time and
// expiry (digits: seconds, else text), loadtime (set by LoadItem), content
// (a binary value "content"), loaded=1 (values come with the listing),
// noextract=1, loadfail=<code>, sigint=1 (LoadItem raises SIGINT), acl and
// oacl=<name>:<u|g>:<deny>. Values use %XX for a byte. Every call is
// appended to the file named by the property Journal.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/memory.h"
#include "connectorbase/connector_api.h"

// Gives each connector entry point C linkage and default symbol visibility, so the engine finds it
// by its plain name in the shared library.
#define SCRIPT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Line = std::multimap<std::string, std::string>;

// Properties from SetConnectorProperty, shared by every connection and kept across them. Script
// and Journal are looked up here at each use, so a changed property takes effect on the next
// Connect or journal line.
std::map<std::string, std::string> g_properties;
// The last failure recorded by Fail, reported by GetLastConnectorError. Nothing resets these two,
// so a later success leaves the earlier failure readable.
int g_errorCode = 0;
std::string g_errorText;

// The parsed script of one connection. A scan hands out items and monitoring hands out events,
// both through the one cursor next.
struct Connection {
  // The argument of Connect: 0 is a scan, any other value monitors.
  int monitor;
  std::vector<Line> items;
  std::vector<Line> events;
  // CheckItem answers by id; a later check line for the same id overwrites the earlier one.
  std::map<std::string, int> checks;
  // Index of the next line NextItem hands out, in items for a scan and in events when monitoring;
  // FirstItem sets it back to 0.
  size_t next = 0;
  // The code of the last monitorfail line, 0 when the script has none.
  int monitorFail = 0;
};

// Turns %XX into the byte with those two hex digits and copies every other char. For example
// "a%20b" gives "a b". A '%' within the last two chars stays literal: "x%4" is unchanged.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One value stored under key, or "" when the key is absent, so a missing key and an empty value
// look alike; callers that must tell them apart use count.
std::string Get(const Line& line, const std::string& key) {
  auto found = line.find(key);
  return found != line.end() ? found->second : "";
}

// Opens the journal for appending and closes it on each call, so every line is written out before
// the call returns. Nothing is written when the Journal property is unset or the file cannot be
// opened.
void Journal(const std::string& text) {
  auto path = g_properties.find("Journal");
  if (path == g_properties.end()) return;
  FILE* file = fopen(path->second.c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", text.c_str());
  fclose(file);
}

// Records the code and text for GetLastConnectorError and returns the code, so callers can write
// return Fail(...).
int Fail(int code, const std::string& text) {
  g_errorCode = code;
  g_errorText = text;
  return code;
}

// Empty text leaves the timestamp as it is. All-digit text such as "3600" is taken as seconds; any
// other text is handed over as ISO text.
void SetTime(VyrTimestamp* time, const std::string& text) {
  if (text.empty()) return;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    VyrTimestamp_SetSeconds(time, strtoull(text.c_str(), nullptr, 10));
  } else {
    VyrTimestamp_SetText(time, VYR_TIME_ISO_TEXT, text.c_str());
  }
}

// Each value of key reads as name:kind:deny. For example "staff:g:1" adds name staff as a group
// with deny 1. Any kind other than "g" counts as a user. own sends the entry to
// VyrImportItem_AddOrvoAcl, otherwise to VyrImportItem_AddAcl.
void AddAcls(VyrImportItem* item, const Line& line, const char* key, bool own) {
  auto range = line.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    std::string entry = it->second;
    size_t first = entry.find(':');
    size_t second = entry.find(':', first + 1);
    std::string name = entry.substr(0, first);
    int isGroup = entry.substr(first + 1, second - first - 1) == "g" ? 1 : 0;
    int deny = atoi(entry.substr(second + 1).c_str());
    if (own) VyrImportItem_AddOrvoAcl(item, name.c_str(), isGroup, deny);
    else VyrImportItem_AddAcl(item, name.c_str(), isGroup, deny);
  }
}

void AddValues(VyrImportItem* item, const Line& line) {
  // A value is added only for a line with content or file. file is set by tree lines and wins over
  // content: the whole file is read as binary.
  if (line.count("content") == 0 && line.count("file") == 0) return;
  VyrImportValue* value = VyrImportValue_New("content");
  std::string content = Get(line, "content");
  if (line.count("file") != 0) {
    std::ifstream in(Get(line, "file"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    content = bytes.str();
  }
  VyrImportValue_SetBinary(value, content.data(), content.size(), 1);
  VyrImportItem_AddValue(item, value);
  // Marks that the item carries its values.
  item->flags |= VYR_ITEM_HAS_VALUES;
}

// Builds an item from a script line. A missing or unknown kind counts as updated. Values and ACLs
// come with the listing only for loaded=1; otherwise LoadItem attaches them later.
VyrImportItem* Listed(const Line& line) {
  VyrImportItem* item = VyrImportItem_New(Get(line, "id").c_str(), nullptr);
  std::string kind = Get(line, "kind");
  item->changeKind = kind == "deleted"   ? VYR_CHANGE_DELETED
                     : kind == "renamed" ? VYR_CHANGE_RENAMED
                                         : VYR_CHANGE_UPDATED;
  if (line.count("old") != 0) item->oldId = KvoStrDup(Get(line, "old").c_str());
  item->container = Get(line, "container") == "1" ? 1 : 0;
  SetTime(&item->timestamp, Get(line, "time"));
  SetTime(&item->expiry, Get(line, "expiry"));
  // Only a time that SetTime actually set raises the timestamp flag; an expiry alone does not.
  if (item->timestamp.kind != VYR_TIME_NONE) item->flags |= VYR_ITEM_HAS_TIMESTAMP;
  if (Get(line, "noextract") == "1") item->flags |= VYR_ITEM_NO_EXTRACTION;
  if (Get(line, "loaded") == "1") {
    AddValues(item, line);
    AddAcls(item, line, "acl", false);
    AddAcls(item, line, "oacl", true);
  }
  return item;
}

// Collects every regular file below root in sorted path order, so scans list them in a stable
// order. A root that cannot be opened adds no items instead of throwing.
void AddTree(Connection* connection, const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    struct stat st;
    // A file that cannot be stat'd after the listing is skipped.
    if (stat(file.c_str(), &st) != 0) continue;
    Line line;
    // The path is both id and file, so AddValues reads the bytes from disk. The mtime goes in as a
    // digit string, which SetTime reads as seconds.
    line.emplace("id", file.string());
    line.emplace("file", file.string());
    line.emplace("time", std::to_string(st.st_mtim.tv_sec));
    connection->items.push_back(std::move(line));
  }
}

// Reads the script named by Script afresh on every call, so a test may rewrite it between
// connections. The first word of a line is the command; the rest are space-separated key=value
// tokens. The result is false after an unreadable script (3009) or a connectfail line.
bool ReadScript(Connection* connection) {
  std::ifstream in(g_properties["Script"]);
  // Fail returns 3009, which is not 0, so this records the error and returns false.
  if (!in) return Fail(3009, "cannot read the script") == 0;
  for (std::string text; std::getline(in, text);) {
    size_t blank = text.find(' ');
    std::string command = text.substr(0, blank);
    Line line;
    // A line without a space is all command and has no tokens.
    size_t start = blank == std::string::npos ? text.size() : blank + 1;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      std::string token = text.substr(start, end - start);
      size_t equals = token.find('=');
      // For example "item id=a%20b kind=deleted" stores id "a b" and kind deleted. A token without
      // '=' becomes a key with an empty value.
      if (equals != std::string::npos) line.emplace(token.substr(0, equals), Unescape(token.substr(equals + 1)));
      else line.emplace(token, "");
      start = end + 1;
    }
    if (command == "item") connection->items.push_back(line);
    // The directory is the rest of the line taken verbatim, not the parsed tokens.
    if (command == "tree") AddTree(connection, text.substr(blank + 1));
    if (command == "event") connection->events.push_back(line);
    // A check without result answers 0, since atoi of "" is 0.
    if (command == "check") connection->checks[Get(line, "id")] = atoi(Get(line, "result").c_str());
    if (command == "monitorfail") connection->monitorFail = atoi(text.substr(blank + 1).c_str());
    // Reading stops here: later lines are not parsed, and Connect returns null.
    if (command == "connectfail") {
      Fail(atoi(text.substr(blank + 1).c_str()), "the source is not reachable");
      return false;
    }
  }
  return true;
}

// During a scan the item listed just before is tried first, so a script with duplicate ids loads
// the line that was actually listed. Otherwise this returns the first line with that id, searching
// items before events.
const Line* FindLine(const Connection* connection, const std::string& id) {
  // A scan loads the item it has just listed.
  if (connection->monitor == 0 && connection->next > 0 && connection->next <= connection->items.size() &&
      Get(connection->items[connection->next - 1], "id") == id) {
    return &connection->items[connection->next - 1];
  }
  for (const auto* list : {&connection->items, &connection->events}) {
    for (const Line& line : *list) {
      if (Get(line, "id") == id) return &line;
    }
  }
  return nullptr;
}

}  // namespace

SCRIPT_EXPORT int InitializeConnector(void) {
  return 0;
}
SCRIPT_EXPORT int UninitializeConnector(void) {
  return 0;
}
SCRIPT_EXPORT int SetLogCallback(LogCallback, int, void*) {
  return 0;
}

// Properties are never removed; a second call with the same name replaces the value.
SCRIPT_EXPORT int SetConnectorProperty(const char* name, const char* value) {
  g_properties[name] = value;
  return 0;
}

// Copies the last error text, cut to size by snprintf, and returns the last code.
SCRIPT_EXPORT int GetLastConnectorError(char* buffer, int size) {
  snprintf(buffer, static_cast<size_t>(size), "%s", g_errorText.c_str());
  return g_errorCode;
}

SCRIPT_EXPORT ConnectionHandle Connect(int monitor) {
  // Journaled before the script is read, so a failing Connect is still recorded.
  Journal("Connect " + std::to_string(monitor));
  auto* connection = new Connection;
  connection->monitor = monitor;
  // On failure the handle is null and the reason is available through GetLastConnectorError.
  if (!ReadScript(connection)) {
    delete connection;
    return nullptr;
  }
  return connection;
}

SCRIPT_EXPORT int Disconnect(ConnectionHandle handle) {
  Journal("Disconnect");
  delete static_cast<Connection*>(handle);
  return 0;
}

// A scan returns the items in order and then null. Monitoring checks for the break, delivers the
// events in order and journals each one. After the last event it either fails with monitorFail or
// blocks until the break.
SCRIPT_EXPORT VyrImportItem* NextItem(ConnectionHandle handle) {
  auto* connection = static_cast<Connection*>(handle);
  if (connection->monitor == 0) {
    if (connection->next >= connection->items.size()) return nullptr;
    // The post-increment leaves next one past the listed item, which FindLine uses to find it
    // again when LoadItem follows.
    return Listed(connection->items[connection->next++]);
  }
  // A monitor ends only on the break event.
  if (VyrCheckBreak() != 0) return nullptr;
  if (connection->next < connection->events.size()) {
    Journal("Deliver " + Get(connection->events[connection->next], "id"));
    return Listed(connection->events[connection->next++]);
  }
  // Reached only after every event has been delivered, so a monitorfail takes effect after all
  // events.
  if (connection->monitorFail != 0) {
    Fail(connection->monitorFail, "the watched folder is gone");
    return nullptr;
  }
  while (VyrCheckBreak() == 0) usleep(2000);
  return nullptr;
}

// Resets the cursor so a repeated scan starts over, then takes the same path as NextItem.
SCRIPT_EXPORT VyrImportItem* FirstItem(ConnectionHandle handle) {
  static_cast<Connection*>(handle)->next = 0;
  return NextItem(handle);
}

SCRIPT_EXPORT VyrCheckResult CheckItem(ConnectionHandle handle, VyrImportItem* stored) {
  auto* connection = static_cast<Connection*>(handle);
  // An item without an id is looked up as "". An id with no check line gets VYR_CHECK_CURRENT.
  auto found = connection->checks.find(stored->id != nullptr ? stored->id : "");
  return found != connection->checks.end() ? found->second : VYR_CHECK_CURRENT;
}

// Finds the script line for the item's id, then attaches its values, its ACLs and its timestamp.
// sigint and loadfail take effect before anything is attached.
SCRIPT_EXPORT int LoadItem(ConnectionHandle handle, VyrImportItem* item) {
  std::string id = item->id != nullptr ? item->id : "";
  Journal("LoadItem " + id);
  // Single items are loaded without a connection: the script is read here.
  Connection own;
  auto* connection = static_cast<Connection*>(handle);
  if (connection == nullptr) {
    // Returns the code ReadScript recorded, 3009 or the connectfail code.
    if (!ReadScript(&own)) return g_errorCode;
    connection = &own;
  }
  const Line* line = FindLine(connection, id);
  if (line == nullptr) return Fail(3002, "no such item: " + id);
  // Raised before the loadfail check, so a line with both signals first.
  if (Get(*line, "sigint") == "1") raise(SIGINT);
  if (line->count("loadfail") != 0) return Fail(atoi(Get(*line, "loadfail").c_str()), "the file is locked: " + id);
  AddValues(item, *line);
  AddAcls(item, *line, "acl", false);
  AddAcls(item, *line, "oacl", true);
  // loadtime always replaces the timestamp, while time fills it only when the item has none. For
  // example, a listing with time=100 and loadtime=200 ends at 200; without loadtime it stays 100.
  if (line->count("loadtime") != 0) {
    SetTime(&item->timestamp, Get(*line, "loadtime"));
    item->flags |= VYR_ITEM_HAS_TIMESTAMP;
  } else if (line->count("time") != 0 && item->timestamp.kind == VYR_TIME_NONE) {
    SetTime(&item->timestamp, Get(*line, "time"));
    item->flags |= VYR_ITEM_HAS_TIMESTAMP;
  }
  if (Get(*line, "noextract") == "1") item->flags |= VYR_ITEM_NO_EXTRACTION;
  return 0;
}
