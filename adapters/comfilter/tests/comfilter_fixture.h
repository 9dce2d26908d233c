// comfilter with the scripted test filter: a private registry that
// registers it for ".fscript", fixture documents and what the callbacks got.
#ifndef COMFILTER_TESTS_COMFILTER_FIXTURE_H
#define COMFILTER_TESTS_COMFILTER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adaptercommon/contract_exports.h"
#include "ifilter/filter.h"
#include "test_support.h"

namespace comfiltertest {

constexpr int kText = 1;

struct Captured {
  std::vector<std::string> log;     // "<level>/<code> <text>"
  std::vector<std::string> pieces;  // each conversion callback's bytes
  std::vector<std::string> mimeTypes;
  std::vector<std::pair<std::string, std::string>> properties;
  std::string Output() const;
  bool Logged(const std::string& part) const;
};

// Registry text of the scripted filter for ".fscript".
std::string ScriptRegistry();
// "0x%08X" without the prefix, as the fixture's status words.
std::string Status(ifilter::HRESULT hr);

class ComfilterTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a fixture document; name carries its extension.
  std::string Doc(const std::string& script, const std::string& name = "doc.fscript") const {
    return dir_.write(name, script);
  }
  // Opens, converts and closes path; the result of Convert (or -1 when the
  // open failed); the last error text of the failing call in error_.
  int ConvertFile(const std::string& path);
  std::string ErrorText() const;

  testsupport::TempDir dir_;
  testsupport::ScopedEnv registry_{"ORVOQEL_REGISTRY", dir_.write("registry.conf", ScriptRegistry())};
  Captured captured_;
  std::string error_;
  int errorCode_ = 0;
};

}  // namespace comfiltertest

#endif
