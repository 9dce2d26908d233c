// The server's data area: found through the registry and checked.
#include "baselib/serverconfig.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "baselib/files.h"
#include "baselib/registry.h"

namespace {

// The registry value under KVO_HKEY_LOCAL_MACHINE that names the data area's directory.
constexpr const char* kDataDirectoryValue = "SOFTWARE\\Pellam\\Orvosystem\\DATA_DIRECTORY";

struct SubDirectory {
  int flag;
  const char* name;
};
// The order in which the sub-directories are checked.
constexpr SubDirectory kSubDirectories[] = {
    {DATA_AREA_CONF_SYS, "conf/sys"}, {DATA_AREA_CONF_QEL, "conf/qel"}, {DATA_AREA_LOG, "log"}, {DATA_AREA_DB, "db"},
    {DATA_AREA_CTL, "ctl"},
};

// Adds "/" only when dir lacks one at its end, so "/data" and "/data/" both give "/data/log".
std::string join(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Writes the message only when errOut has room, cut to errSize bytes, and returns code so each
// failure is a single return.
__attribute__((format(printf, 4, 5))) int fail(char* errOut, int errSize, int code, const char* format, ...) {
  if (errOut != nullptr && errSize > 0) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(errOut, static_cast<size_t>(errSize), format, args);
    va_end(args);
  }
  return code;
}

// A control file must be a plain file; a read-only one is fine.
bool isControlFile(const std::string& path) {
  KvoFileStat st;
  return KvoStatFile(&st, path.c_str()) == 0 && (st.mode & (KVO_FILE_DIRECTORY | KVO_FILE_DEVICE)) == 0;
}

}  // namespace

int GetOrvoDataArea(char* out, int outSize, int flags, char* errOut, int errSize) {
  // errOut starts empty, so a call that succeeds leaves no old message behind.
  if (errOut != nullptr && errSize > 0) errOut[0] = '\0';
  char value[1024];
  // A failed read counts as an empty value, so both cases end as error 2 below.
  if (!GetRegistryString(KVO_HKEY_LOCAL_MACHINE, kDataDirectoryValue, value, sizeof value)) value[0] = '\0';
  if (value[0] == '\0') return fail(errOut, errSize, 2, "The Orvo data area is not configured");
  // With no flags only the registry value is checked, and out is not written.
  if (flags == 0) return 0;

  const std::string area = value;
  KvoFileStat st;
  // Here the stat error number itself is returned, unlike the fixed codes of the other failures.
  if (int rc = KvoStatFile(&st, area.c_str()); rc != 0)
    return fail(errOut, errSize, rc, "The Orvo data area does not exist: %s", area.c_str());
  if ((st.mode & KVO_FILE_DIRECTORY) == 0)
    return fail(errOut, errSize, 20, "The Orvo data area is not a directory: %s", area.c_str());

  // Each requested sub-directory must exist and be a directory; the first one that fails, in the
  // table's order, ends the check.
  for (const SubDirectory& sub : kSubDirectories) {
    if ((flags & sub.flag) == 0) continue;
    std::string path = join(area, sub.name);
    if (KvoStatFile(&st, path.c_str()) != 0)
      return fail(errOut, errSize, 20, "The %s directory in the Orvo data area does not exist: %s", sub.name,
                  path.c_str());
    if ((st.mode & KVO_FILE_DIRECTORY) == 0)
      return fail(errOut, errSize, 20, "The %s directory in the Orvo data area is not a directory: %s", sub.name,
                  path.c_str());
  }

  // The control files are checked only after ctl itself passed the loop above.
  if ((flags & DATA_AREA_CTL) != 0) {
    std::string baf = join(area, "ctl/CONTROL.BAF");
    if (!isControlFile(baf)) return fail(errOut, errSize, 2, "The CONTROL.BAF file was not found at %s", baf.c_str());
    std::string bif = join(area, "ctl/CONTROL.BIF");
    if (!isControlFile(bif)) return fail(errOut, errSize, 2, "The CONTROL.BIF file was not found at %s", bif.c_str());
  }

  // out is written only when every requested check passed, cut to outSize - 1 bytes.
  if (out != nullptr && outSize > 0) std::snprintf(out, static_cast<size_t>(outSize), "%s", area.c_str());
  return 0;
}
