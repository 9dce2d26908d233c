// The conversion core that suitefilter and richfilter share: settings,
// conversion record, opens, hit words, one converter run per document in a
// private work directory, highlighting and delivery. What differs between
// the two adapters is given by a ConverterFlavor.
#ifndef SUITEFILTER_OFFICE_CONVERSION_H
#define SUITEFILTER_OFFICE_CONVERSION_H

#include <string>
#include <vector>

#include "filterhub/adapter_contract.h"

namespace officeconv {

// The converter's time limit per document.
inline constexpr int kConvertTimeoutMs = 55000;

// The converter's memory bound by default, in MB: far above what real
// documents take, low enough that a decompression bomb cannot take the machine.
inline constexpr int kDefaultMemoryLimitMb = 4096;

struct Settings {
  std::string workDir;                        // at most 1023 characters; empty: the temporary directory
  int memoryLimitMb = kDefaultMemoryLimitMb;  // "MemoryLimitMB"; 0: no bound
};
// Defaults on first use.
Settings& CurrentSettings();
// The temporary directory with a final "/".
std::string DefaultWorkDir();
// SetAdapterProperty's answer: WorkDir and MemoryLimitMB (any case) are
// stored, other keys ignored.
int SetProperty(const char* key, const char* value);

enum class InputMode : int { File = 1, Data = 2 };

struct ConversionRecord {
  char fileName[1024] = "";
  InputMode mode = InputMode::File;
  int outputType = 0;
  char mimeType[128] = "";
  char filter[256] = "";
  char outputExtension[16] = "";
  // LibreOffice's import filter for the document; null: its own detection.
  const char* importFilter = nullptr;
  std::vector<std::string> hitWords;
  ReadCallback reader = nullptr;
  void* readerUser = nullptr;
};

// The paths of one conversion inside its private work directory.
struct RunPaths {
  std::string workspace;       // the private directory (0700)
  std::string input;           // the document as the converter reads it
  std::string outputDir;       // where the converter writes
  std::string expectedOutput;  // outputDir/<input base name>.<output extension>
  std::string home;            // HOME of the converter
  std::string temp;            // TMPDIR of the converter
  std::string profile;         // a private profile directory for the converter
};

struct ConverterFlavor {
  const char* prefix;     // "LibreOffice Adapter"
  const char* converter;  // the converter's word in error texts: "libreoffice"
  // Data conversions named ".csv" run from a ".txt" file with a UTF-8 byte order mark.
  bool csvAsUtf8Text;
  // The argument vector of one run (program first) and what it adds to the
  // environment ("NAME=value"); 0, or an adapter error code with the last
  // error set.
  int (*command)(const ConversionRecord& record, const RunPaths& paths, std::vector<std::string>& argv,
                 std::vector<std::string>& environment);
};

// LibreOffice as the registry store names it (the default value of the
// "App Paths" key of soffice.exe), else /usr/bin/soffice when the key is
// absent. Empty, with the reason logged, when it is not there or cannot be
// run.
std::string OfficeProgram(const char* prefix);

// The HTML export filter for a document of the given extension (with its
// dot): Writer, Calc and Impress each need their own.
const char* HtmlFilterForExtension(const char* extension);
// The name's extension from its last dot (in its last path part), or "".
std::string ExtensionOf(const char* name);

ConversionHandle OpenFile(const ConverterFlavor& flavor, int outputType, const char* path);
ConversionHandle OpenData(const ConverterFlavor& flavor, int outputType, const char* name, ReadCallback reader,
                          void* user);
int StoreHitInfo(ConversionHandle handle, const HitInfo* info);
int Close(ConversionHandle handle);
int Convert(const ConverterFlavor& flavor, ConversionHandle handle, const char* outputPath);

// CheckConversion for HTML output only: Supported when the name's extension
// is one of extensions (compared without case), else NotSupported.
int CheckHtmlConversion(const ConverterFlavor& flavor, int outputType, const char* name, const char* const* extensions,
                        int extensionCount);

}  // namespace officeconv

#endif
