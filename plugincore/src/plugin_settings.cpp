/*
 * Reads a plug-in's settings from its configuration section, with the root section as fallback,
 * turning "."-relative paths into paths under the directory they belong to. EntryValue is the one
 * lookup the others build on. ResolvePath joins a value to sectionDir or configDir depending on
 * where it was found. ReadJavaSettings combines ResolvePath with directory checks and fallbacks
 * under the executable's location.
 */
#include "plugincore/plugin_settings.h"

#include <limits.h>
#include <string.h>

#include "baselib/files.h"
#include "baselib/process.h"
#include "baselib/strings.h"
#include "baselib_internal/config_paths.h"
#include "baselib_internal/current_directory.h"

namespace plugincore {
namespace {

std::string ExecutableDir() {
  char buffer[PATH_MAX] = "";
  // When the path is unavailable the result is empty, and the Java fallbacks below then start at
  // "/".
  if (GetExecutablePath(buffer, sizeof(buffer)) == nullptr) return "";
  return buffer;
}

}  // namespace

std::string ConfigFileDirectory(const char* configPath) {
  return baselib::absoluteDirectory(baselib::currentDirectory(), baselib::configDirectory(configPath));
}

std::string RootDirectory(ConfigSection* root, const std::string& configDir, const char* key) {
  const char* dir = EntryValue(root, key);
  return dir != nullptr ? baselib::absoluteDirectory(configDir, dir) : std::string();
}

const char* EntryValue(ConfigSection* section, const char* key) {
  ConfigEntry* entry = Config_GetEntry(section, key);
  return entry != nullptr ? entry->value : nullptr;
}

int ParseBoolean(const char* value) {
  if (value == nullptr) return 0;
  // Only these four words count as true; "on" or "2" give 0.
  for (const char* word : {"True", "Yes", "Y", "1"}) {
    if (KvoStrNoCaseEquals(value, word)) return 1;
  }
  return 0;
}

std::string ResolvePath(ConfigSection* section, const SettingsBases& bases, const char* key) {
  const char* value = EntryValue(section, key);
  bool fromRoot = false;
  // Only a missing entry falls back to the root; a present but empty value returns "" as written.
  if (value == nullptr) {
    value = EntryValue(bases.root, key);
    fromRoot = true;
  }
  if (value == nullptr) return "";
  // Values not starting with "." are returned unchanged: "/opt/lib.so" stays so, while
  // "./libone.so" found in the section becomes sectionDir + "/./libone.so".
  if (value[0] != '.') return value;
  return baselib::joinedOrAsWritten(fromRoot ? bases.configDir : bases.sectionDir, value);
}

std::string PropertyValue(const ConfigEntry* item, const std::string& base) {
  const char* value = item->value != nullptr ? item->value : "";
  // strstr matches "Dir" anywhere in the key and is case-sensitive, so "ScratchDir" is joined and
  // "Label" is not.
  if (value[0] == '.' && strstr(item->key, "Dir") != nullptr) return baselib::joinedOrAsWritten(base, value);
  return value;
}

JavaSettings ReadJavaSettings(ConfigSection* section, const SettingsBases& bases) {
  JavaSettings java;
  java.vm = ResolvePath(section, bases, "JavaVM");
  java.jarDir = ResolvePath(section, bases, "JavaJarDir");
  // The fallback drops the last component of the executable path and appends /lib/java: /opt/x/bin
  // gives /opt/x/lib/java.
  if (!baselib::isDirectory(java.jarDir)) {
    std::string parent = ExecutableDir();
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos) parent.resize(slash);
    java.jarDir = parent + "/lib/java";
  }
  java.libDir = ResolvePath(section, bases, "JavaLibDir");
  // This fallback keeps the whole executable path and climbs with "..": /opt/x/bin gives
  // /opt/x/bin/../bin.
  if (!baselib::isDirectory(java.libDir)) java.libDir = ExecutableDir() + "/../bin";
  const char* classPath = EntryValue(section, "JavaClassPath");
  // The class path falls back to the root section but is never joined to a directory; the class
  // name below is read from the section alone.
  if (classPath == nullptr) classPath = EntryValue(bases.root, "JavaClassPath");
  java.classPath = classPath != nullptr ? classPath : "";
  const char* className = EntryValue(section, "JavaClass");
  java.className = className != nullptr ? className : "";
  return java;
}

}  // namespace plugincore
