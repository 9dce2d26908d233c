// The monitor-mode connection: a thread that watches every directory of the
// start tree through inotify and queues the changes; the caller takes them
// as items.
#ifndef FOLDERCONNECTOR_CHANGE_MONITOR_H
#define FOLDERCONNECTOR_CHANGE_MONITOR_H

#include <string>

#include "connectorbase/import_item.h"

namespace folderconnector {

struct ChangeMonitor;

// A running monitor of the start directory, or null (reported).
ChangeMonitor* StartChangeMonitor(const std::string& start);
// Ends the thread and frees the monitor with every queued change.
int StopChangeMonitor(ChangeMonitor* monitor);
// The next change as an item; null on the break event or when the monitor
// has ended (its error is then the last error).
VyrImportItem* NextChangeItem(ChangeMonitor* monitor);

}  // namespace folderconnector

#endif
