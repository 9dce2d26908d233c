/*
 * Implements the fixture's plumbing. Three callbacks append what the adapter reports into a
 * Captured record, which can then be read back as joined output or searched line by line. SetUp
 * initialises the adapter and attaches the callbacks to captured_, and TearDown detaches them in
 * reverse order before uninitialising. ConvertFile runs one open, convert and close cycle and
 * keeps the error of the step that failed.
 */
#include "comfilter_fixture.h"

#include <stdio.h>

#include "ifilter/runtime.h"
#include "ifilter/shipped_filters.h"

namespace comfiltertest {
namespace {

void OnLog(void* user, int level, int code, const char* text) {
  static_cast<Captured*>(user)->log.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + text);
}

// The second argument is ignored. A null MIME type is recorded as "(null)", and the bytes are
// copied by length, so embedded zero bytes are kept.
void OnOutput(const char* mime, const char*, const unsigned char* data, int length, void* user) {
  auto* c = static_cast<Captured*>(user);
  c->mimeTypes.emplace_back(mime != nullptr ? mime : "(null)");
  c->pieces.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

void OnProperty(const char* name, int nameLength, const char* value, int valueLength, void* user) {
  static_cast<Captured*>(user)->properties.emplace_back(std::string(name, static_cast<size_t>(nameLength)),
                                                        std::string(value, static_cast<size_t>(valueLength)));
}

}  // namespace

std::string Captured::Output() const {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

bool Captured::Logged(const std::string& part) const {
  for (const std::string& line : log)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Chains the extension to the persistent handler, the handler to the filter class under the
// IFilter interface id, and the class to its name and to its library under IFILTER_TEST_BIN_DIR.
std::string ScriptRegistry() {
  using namespace ifilter;
  const std::string classId = GuidToString(kScriptedTestFilter.classId);
  const std::string handler = GuidToString(kScriptedTestFilter.handler);
  return "[HKEY_CLASSES_ROOT\\.fscript\\PersistentHandler]\n@=" + handler + "\n[HKEY_CLASSES_ROOT\\CLSID\\" + handler +
         "\\PersistentAddinsRegistered\\" + GuidToString(IID_IFilter) + "]\n@=" + classId +
         "\n[HKEY_CLASSES_ROOT\\CLSID\\" + classId + "]\n@=" + kScriptedTestFilter.name +
         "\n[HKEY_CLASSES_ROOT\\CLSID\\" + classId + "\\InprocServer32]\n@=" IFILTER_TEST_BIN_DIR "/" +
         kScriptedTestFilter.library + "\n";
}

std::string Status(ifilter::HRESULT hr) {
  char text[16];
  // The cast prints the raw bit pattern, so a negative status still gives eight hex digits;
  // 0x1234ABCD prints as "1234ABCD".
  snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

void ComfilterTest::SetUp() {
  ASSERT_EQ(InitializeAdapter(), 0);
  SetLogCallback(OnLog, 5, &captured_);
  SetConversionCallback(OnOutput, &captured_);
  SetPropertyCallback(OnProperty, &captured_);
}

// The sinks are process-wide, so they are cleared before captured_ can go away.
void ComfilterTest::TearDown() {
  SetPropertyCallback(nullptr, nullptr);
  SetConversionCallback(nullptr, nullptr);
  SetLogCallback(nullptr, 0, nullptr);
  UninitializeAdapter();
}

std::string ComfilterTest::ErrorText() const {
  char buffer[2048];
  GetLastConversionError(buffer, sizeof buffer);
  return buffer;
}

int ComfilterTest::ConvertFile(const std::string& path) {
  ConversionHandle handle = ConversionOpenFile(kText, path.c_str());
  if (handle == nullptr) {
    error_ = ErrorText();
    errorCode_ = GetLastConversionError(nullptr, 0);
    return -1;
  }
  // Text and code are read straight after Convert, before ConversionClose runs, so they describe
  // the conversion.
  int rc = Convert(handle, "");
  error_ = ErrorText();
  errorCode_ = GetLastConversionError(nullptr, 0);
  EXPECT_EQ(ConversionClose(handle), 0);
  return rc;
}

}  // namespace comfiltertest
