// The account the process runs as and the groups it belongs to, from the
// system's user and group databases.
#include "baselib/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "baselib/codepage.h"
#include "baselib/dynlib.h"
#include "baselib/memory.h"
#include "baselib_internal/ascii.h"

namespace {

// Names of KvoGetOSUser are read through buffers of this many units.
constexpr unsigned kNameUnits = 264;
// Database records larger than this are not believed.
constexpr size_t kLargestRecord = 1 << 20;

// Writes only when a buffer is given; vsnprintf cuts a long message to errorSize - 1 bytes and
// ends it with a NUL, and the format attribute lets the compiler check the arguments.
__attribute__((format(printf, 3, 4))) void report(char* errorText, size_t errorSize, const char* format, ...) {
  if (errorText == nullptr || errorSize == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorText, errorSize, format, args);
  va_end(args);
}

// Falls back to "Unknown error" when KvoGetErrorText reports failure with a negative result.
std::string systemText(int error) {
  char text[512];
  if (KvoGetErrorText(error, text, sizeof text) < 0) return "Unknown error";
  return text;
}

// user and group come from the effective user's password entry; domain is the host name cut at its
// first dot.
struct Account {
  std::string user;
  gid_t group = 0;
  std::string domain;
};

// sysconf returns -1 when the system sets no bound, and 1024 bytes is then the starting size.
size_t recordSizeHint(int name) {
  long hint = sysconf(name);
  return hint > 0 ? static_cast<size_t>(hint) : 1024;
}

// The effective user from the user database and the computer's short name.
int lookupAccount(Account& account, char* errorText, size_t errorSize) {
  uid_t uid = geteuid();
  // The buffer doubles while getpwuid_r answers ERANGE, e.g. 1024, 2048 and so on up to
  // kLargestRecord; an ERANGE at that size falls through and is reported as a failure.
  for (size_t size = recordSizeHint(_SC_GETPW_R_SIZE_MAX);; size *= 2) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
      report(errorText, errorSize, "KvoGetOSUser line %d: Out of memory", 101);
      return -1;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(uid, &entry, buffer.get(), size, &found);
    if (rc == ERANGE && size < kLargestRecord) continue;
    if (rc != 0 || found == nullptr) {
      // getpwuid_r returns 0 with found null when the uid has no entry, which is reported as
      // ENOENT.
      int error = rc != 0 ? rc : ENOENT;  // a user the database does not know
      report(errorText, errorSize, "KvoGetOSUser line %d: Error %d in LookupAccountSid(): %s", 127, error,
             systemText(error).c_str());
      return -1;
    }
    account.user = entry.pw_name;
    account.group = entry.pw_gid;
    break;
  }
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name ends with a
  // NUL even when it is cut.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    account.domain = host;
    // "host.lan" becomes "host"; a name without a dot is kept whole.
    account.domain.resize(account.domain.find('.') == std::string::npos ? account.domain.size()
                                                                        : account.domain.find('.'));
  }
  return 0;
}

// One code point of UTF-8 at i, advancing i; false for a malformed sequence.
bool decodeUtf8(const std::string& s, size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t extra = 0;
  char32_t least = 0;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, least = 0x10000;
  } else {
    return false;
  }
  // The last continuation byte must lie inside s, so a sequence cut off by the end of the text
  // counts as malformed.
  if (i + extra >= s.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below least 0x80), values above U+10FFFF and
  // surrogate halves.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

// UTF-8 into UTF-16 units with a NUL; false when they do not fit. Bytes that
// are not UTF-8 become U+FFFD.
bool toUtf16(const std::string& text, char16_t* out, unsigned size) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    // i moves by one byte only, so a bad lead byte and each stray continuation byte become one
    // U+FFFD each; C0 80 gives two.
    if (!decodeUtf8(text, i, cp)) {
      units += u'\uFFFD';
      ++i;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (cp >> 10));
      units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  // The NUL needs a unit too, so a size of 264 holds at most 263 units; nothing is written when
  // the name does not fit.
  if (out == nullptr || units.size() + 1 > size) return false;
  std::memcpy(out, units.c_str(), (units.size() + 1) * sizeof(char16_t));
  return true;
}

// A NUL-terminated UTF-16 name in the ANSI code page, cut to size - 1 bytes.
void toAnsi(const char16_t* units, char* out, int size) {
  // An empty name leaves out as it is; KvoGetOSUser has already emptied it.
  if (out == nullptr || size <= 0 || units[0] == u'\0') return;
  char* converted = nullptr;
  int bytes = WideToAcp(units, -1, &converted);
  if (bytes > 0 && converted != nullptr) std::snprintf(out, static_cast<size_t>(size), "%s", converted);
  KvoMemFree(converted);
}

// Names of the groups the group database gives the account; 0 or an errno value.
int localGroups(const Account& account, std::vector<std::string>& names) {
  int capacity = 32;
  std::vector<gid_t> groups(static_cast<size_t>(capacity));
  for (;;) {
    int n = capacity;
    // getgrouplist fails when the array is too short and sets n to the count it needs.
    if (getgrouplist(account.user.c_str(), account.group, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      break;
    }
    if (capacity >= 65536) return E2BIG;
    // Grows to the count asked for, or doubles when n gives no larger one; from 65536 entries on
    // the call gives up with E2BIG.
    capacity = n > capacity ? n : capacity * 2;
    groups.resize(static_cast<size_t>(capacity));
  }
  for (gid_t gid : groups) {
    for (size_t size = recordSizeHint(_SC_GETGR_R_SIZE_MAX);; size *= 2) {
      std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
      if (!buffer) return ENOMEM;
      struct group entry {};
      struct group* found = nullptr;
      int rc = getgrgid_r(gid, &entry, buffer.get(), size, &found);
      // The record buffer doubles as for the user entry; any other error ends the whole list with
      // that error.
      if (rc == ERANGE && size < kLargestRecord) continue;
      if (rc != 0) return rc;
      if (found != nullptr) names.emplace_back(entry.gr_name);  // a group without a name is passed over
      break;
    }
  }
  return 0;
}

// The well-known groups the process holds, in the order a token lists them.
std::vector<const char*> wellKnownGroups() {
  // Administrators is added only for effective uid 0, so the list holds three or four names.
  std::vector<const char*> names = {"Everyone"};
  if (geteuid() == 0) names.push_back("Administrators");
  names.push_back("Users");
  names.push_back("Authenticated Users");
  return names;
}

}  // namespace

int KvoGetOSUserW(char16_t* user, unsigned userSize, char16_t* domain, unsigned domainSize, char* errorText,
                  size_t errorSize) {
  // errorText starts empty, so an empty text after a failure means no step left a message.
  if (errorText != nullptr && errorSize > 0) errorText[0] = '\0';
  Account account;
  if (lookupAccount(account, errorText, errorSize) != 0) return -1;
  // Both names go through toUtf16, so when only the domain does not fit, the user name has already
  // been written.
  if (!toUtf16(account.user, user, userSize) || !toUtf16(account.domain, domain, domainSize)) {
    report(errorText, errorSize, "KvoGetOSUser line %d: Error %d in LookupAccountSid(): %s", 127, ERANGE,
           systemText(ERANGE).c_str());
    return -1;
  }
  return 0;
}

int KvoGetOSUser(char* user, int userSize, char* domain, int domainSize, char* errorText, size_t errorSize) {
  // The outputs are emptied first, so a failure or an empty name leaves empty strings.
  if (user != nullptr && userSize > 0) user[0] = '\0';
  if (domain != nullptr && domainSize > 0) domain[0] = '\0';
  char16_t wideUser[kNameUnits];
  char16_t wideDomain[kNameUnits];
  // Names pass through UTF-16 buffers of kNameUnits units, then into the ANSI code page, cut to
  // each caller's size.
  int rc = KvoGetOSUserW(wideUser, kNameUnits, wideDomain, kNameUnits, errorText, errorSize);
  if (rc != 0) return rc;
  toAnsi(wideUser, user, userSize);
  toAnsi(wideDomain, domain, domainSize);
  return 0;
}

int KvoGetUserGroups(char*** list, int* count, char* errorText, size_t errorSize) {
  if (errorText != nullptr && errorSize > 0) errorText[0] = '\0';
  if (list == nullptr || count == nullptr) {
    report(errorText, errorSize, "KvoGetUserGroups: no place for the list or its count");
    return -1;
  }
  *list = nullptr;
  *count = 0;
  Account account;
  if (lookupAccount(account, errorText, errorSize) != 0) {
    // lookupAccount writes its own message when it has a buffer; the general message is written
    // only when none was left.
    if (errorText != nullptr && errorSize > 0 && errorText[0] == '\0')
      report(errorText, errorSize, "KvoGetUserGroups line %d: Unable to obtain OS user and domain", 262);
    return -1;
  }

  // A group list that misses groups would narrow what the user may see
  // without anyone noticing: a failed step fails the call.
  std::vector<std::string> local;
  if (int rc = localGroups(account, local)) {
    report(errorText, errorSize, "KvoGetUserGroups line %d: Error %d in NetUserGetLocalGroups(): %s", 283, rc,
           systemText(rc).c_str());
    return -1;
  }

  // Room for every local group and the well-known names, of which wellKnownGroups gives at most
  // four.
  size_t slots = local.size() + 11;
  auto** names = static_cast<char**>(KvoMemAlloc(slots * sizeof(char*)));
  if (names == nullptr) {
    report(errorText, errorSize,
           "KvoGetUserGroups line %d: Out of memory allocating external group names list (%d entries)", 293,
           static_cast<int>(local.size()));
    return -1;
  }
  int n = 0;
  // The well-known names come first in the list, then the database's groups.
  for (const char* name : wellKnownGroups()) {
    char* copy = KvoStrDup(name);
    if (copy == nullptr) {
      report(errorText, errorSize, "KvoGetUserGroups line %d: Out of memory", 160);
      KvoFreeUserGroups(names);
      return -1;
    }
    names[n++] = copy;
  }
  for (const std::string& name : local) {
    char* converted = nullptr;
    int bytes = Utf8ToAcp(name.c_str(), -1, 0, &converted);
    // A group is kept only when Utf8ToAcp reports more than one byte and gives a non-empty text;
    // otherwise the conversion is freed and n does not count it.
    if (bytes > 1 && converted != nullptr && converted[0] != '\0') names[n++] = converted;
    else KvoMemFree(converted);
  }
  *list = names;
  *count = n;
  return 0;
}

// Frees each name up to the first null pointer, then the array itself; a null list is ignored.
void KvoFreeUserGroups(char** list) {
  if (list == nullptr) return;
  for (char** p = list; *p != nullptr; ++p) KvoMemFree(*p);
  KvoMemFree(list);
}

// Compares without regard to case against the four well-known SID constants; null or any other
// text gives WELL_KNOWN_OTHER.
WellKnownSidClass ClassifyWellKnownSid(const char* sid) {
  if (sid == nullptr) return WELL_KNOWN_OTHER;
  if (baselib::equalsNoCase(sid, KVO_SID_EVERYONE)) return WELL_KNOWN_EVERYONE;
  if (baselib::equalsNoCase(sid, KVO_SID_AUTHENTICATED_USERS)) return WELL_KNOWN_AUTHENTICATED_USERS;
  if (baselib::equalsNoCase(sid, KVO_SID_USERS)) return WELL_KNOWN_USERS;
  if (baselib::equalsNoCase(sid, KVO_SID_ADMINISTRATORS)) return WELL_KNOWN_ADMINISTRATORS;
  return WELL_KNOWN_OTHER;
}
