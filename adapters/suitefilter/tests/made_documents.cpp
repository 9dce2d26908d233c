/*
 * Makes the documents a suite reads into one temporary folder shared by the suite's tests, and
 * deletes that folder when the suite ends; without an executable /usr/bin/soffice nothing is made
 * and documents_ stays null.
 */
#include "made_documents.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

testsupport::TempDir* MadeDocumentsTest::documents_ = nullptr;

void MadeDocumentsTest::MakeDocuments(const char* family) {
  if (!OfficeInstalled()) return;
  documents_ = new testsupport::TempDir;
  // The script and samples paths are literals joined at compile time, and each path is
  // single-quoted for the shell.
  const std::string command =
      "sh '" MAKE_DOCUMENTS "' '" SAMPLES_DIR "' '" + documents_->path() + "' " + std::string(family);
  if (system(command.c_str()) != 0) ADD_FAILURE() << command;
}

void MadeDocumentsTest::TearDownTestSuite() {
  delete documents_;
  documents_ = nullptr;
}

bool MadeDocumentsTest::OfficeInstalled() {
  return access("/usr/bin/soffice", X_OK) == 0;
}
