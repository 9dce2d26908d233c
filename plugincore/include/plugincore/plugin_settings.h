// A plug-in's settings as read from a merged configuration: the section's
// value of a key, else the root section's, with "." paths joined to the
// directory they are relative to.
#ifndef PLUGINCORE_PLUGIN_SETTINGS_H
#define PLUGINCORE_PLUGIN_SETTINGS_H

#include <string>

#include "baselib/config.h"
#include "plugincore/owned_strings.h"

namespace plugincore {

// The directories "." values resolve against.
struct SettingsBases {
  ConfigSection* root = nullptr;
  std::string configDir;   // the configuration file's directory, absolute; empty when unknown
  std::string sectionDir;  // the directory a plug-in section's "." values are relative to
};

// The configuration file's directory made absolute against the current one.
std::string ConfigFileDirectory(const char* configPath);
// The root section's directory entry key, absolute against configDir; empty
// when the root section names none.
std::string RootDirectory(ConfigSection* root, const std::string& configDir, const char* key);

// The entry's value, or null when the section (or the entry) is missing.
const char* EntryValue(ConfigSection* section, const char* key);
// "True", "Yes", "Y" and "1" (any case) are 1; anything else, and null, 0.
int ParseBoolean(const char* value);

// A path key: the section's value, else the root section's; a value starting
// with "." is joined to sectionDir (section) or configDir (root).
std::string ResolvePath(ConfigSection* section, const SettingsBases& bases, const char* key);
// A section entry passed on as a property: a "." value of a key that contains
// "Dir" is joined to base, any other value stays as written.
std::string PropertyValue(const ConfigEntry* item, const std::string& base);

// The Java settings of a plug-in hosted in a Java VM. A jar or library
// directory that does not exist falls back to the installation's lib/java
// and the program's directory.
struct JavaSettings {
  std::string vm;
  std::string jarDir;
  std::string libDir;
  std::string classPath;
  std::string className;
};
JavaSettings ReadJavaSettings(ConfigSection* section, const SettingsBases& bases);

// Reads the Java settings into an entry's owned javaVM, javaJarDir,
// javaLibDir, javaClassPath and javaClass strings.
template <typename Entry>
void StoreJavaSettings(Entry* entry, ConfigSection* section, const SettingsBases& bases) {
  JavaSettings java = ReadJavaSettings(section, bases);
  AssignString(&entry->javaVM, java.vm.c_str());
  AssignString(&entry->javaJarDir, java.jarDir.c_str());
  AssignString(&entry->javaLibDir, java.libDir.c_str());
  AssignString(&entry->javaClassPath, java.classPath.c_str());
  AssignString(&entry->javaClass, java.className.c_str());
}

}  // namespace plugincore

#endif
