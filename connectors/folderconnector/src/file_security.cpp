/*
 * Collects the names allowed or denied read access to one open file and adds them to an import
 * item as access entries. AddFileAccessLists first puts the owner on the allowed users.
 * ReadAccessList then walks the file's POSIX access list, or one built from the mode bits where
 * the file system has none. It turns ids into names through NSS and sorts them into four
 * case-insensitive lists with no duplicates. The lists reach the item in order: allowed users,
 * denied users, allowed groups, denied groups.
 */
#include "file_security.h"

#include <acl/libacl.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/acl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "connector_state.h"

namespace folderconnector {
namespace {

// Names compared without regard to case, each list without duplicates.
struct NameList {
  std::vector<std::string> names;
  // Empty or already present names are refused, so the first entry seen for a name wins: an owner
  // already listed as allowed stays allowed even if a later entry would deny.
  bool add(const std::string& name) {
    if (name.empty()) return false;
    for (const std::string& known : names) {
      if (strcasecmp(known.c_str(), name.c_str()) == 0) return false;
    }
    names.push_back(name);
    return true;
  }
};

struct AccessLists {
  NameList allowedUsers, deniedUsers, allowedGroups, deniedGroups;

  void add(const std::string& name, bool group, bool deny) {
    // Only a name new to its list is logged, at level 5.
    NameList& list = group ? (deny ? deniedGroups : allowedGroups) : (deny ? deniedUsers : allowedUsers);
    if (list.add(name)) {
      LogConnectorMessage(5, 0, "Found %s %s ACL for %s", deny ? "deny" : "allow", group ? "group" : "user",
                          name.c_str());
    }
  }
};

// Account names through NSS; an id without an account gives "".
std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  // Names are cut to 255 characters; an id without an account gives "", which the lists refuse.
  return found != nullptr ? std::string(found->pw_name).substr(0, 255) : std::string();
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(4096);
  struct group entry;
  struct group* found = nullptr;
  while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  return found != nullptr ? std::string(found->gr_name).substr(0, 255) : std::string();
}

// The entries of the access list, or the mode bits where the file system
// keeps none; the mask limits named users and all groups.
int ReadAccessList(int fd, const struct stat& st, const char* id, AccessLists& lists) {
  acl_t acl = acl_get_fd(fd);
  if (acl == nullptr) {
    // Any failure but ENOTSUP is returned; ENOTSUP falls back to an access list built from the
    // mode bits.
    if (errno != ENOTSUP) return errno;
    acl = acl_from_mode(st.st_mode);
    if (acl == nullptr) return errno;
  }
  int count = acl_entries(acl);
  LogConnectorMessage(5, 0, "Found %d file permissions", count < 0 ? 0 : count);
  // A first pass finds the mask before any entry is judged, since the mask entry need not come
  // first.
  bool haveMask = false;
  // With no mask, nothing is limited.
  bool maskReads = true;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK && acl_get_permset(entry, &permissions) == 0) {
      haveMask = true;
      maskReads = acl_get_perm(permissions, ACL_READ) == 1;
    }
  }
  int number = 0;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    ++number;
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) {
      // A bad entry is reported and skipped; the others are still read.
      ReportConnectorError(3999, errno, "Error reading file permissions %d/%d for %s", number, count, id);
      continue;
    }
    bool reads = acl_get_perm(permissions, ACL_READ) == 1;
    // The mask limits named users and all groups, never the owner or others.
    bool masked = haveMask && (tag == ACL_USER || tag == ACL_GROUP_OBJ || tag == ACL_GROUP);
    // Denied unless the entry reads and the mask lets it: a named group with "r--" under a "-w-"
    // mask is denied.
    bool deny = !(reads && (!masked || maskReads));
    switch (tag) {
      case ACL_USER_OBJ:
        lists.add(UserName(st.st_uid), false, deny);
        break;
      case ACL_USER: {
        auto* uid = static_cast<uid_t*>(acl_get_qualifier(entry));
        if (uid != nullptr) lists.add(UserName(*uid), false, deny);
        acl_free(uid);
        break;
      }
      case ACL_GROUP_OBJ:
        lists.add(GroupName(st.st_gid), true, deny);
        break;
      case ACL_GROUP: {
        auto* gid = static_cast<gid_t*>(acl_get_qualifier(entry));
        if (gid != nullptr) lists.add(GroupName(*gid), true, deny);
        acl_free(gid);
        break;
      }
      case ACL_OTHER:
        // The others entry is recorded as the group "Everyone".
        lists.add("Everyone", true, deny);
        break;
      // The mask entry adds no name itself.
      default:
        break;
    }
  }
  acl_free(acl);
  return 0;
}

}  // namespace

void AddFileAccessLists(VyrImportItem* item, int fd, const struct stat& st, const char* id) {
  AccessLists lists;
  std::string owner = UserName(st.st_uid);
  if (lists.allowedUsers.add(owner)) LogConnectorMessage(5, 0, "File owner is %s", owner.c_str());
  // If the list cannot be read, nothing is added, not even the owner.
  if (int error = ReadAccessList(fd, st, id, lists)) {
    ReportConnectorError(3999, error, "Error opening file permissions for %s", id);
    return;
  }
  // The two flags follow the lists' split: first user or group, then allow or deny.
  for (const std::string& name : lists.allowedUsers.names) VyrImportItem_AddAcl(item, name.c_str(), 0, 0);
  for (const std::string& name : lists.deniedUsers.names) VyrImportItem_AddAcl(item, name.c_str(), 0, 1);
  for (const std::string& name : lists.allowedGroups.names) VyrImportItem_AddAcl(item, name.c_str(), 1, 0);
  for (const std::string& name : lists.deniedGroups.names) VyrImportItem_AddAcl(item, name.c_str(), 1, 1);
}

}  // namespace folderconnector
