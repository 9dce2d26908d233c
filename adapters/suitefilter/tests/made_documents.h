// Office documents that LibreOffice makes of the samples at test time
// (make_documents.sh), once for each suite that reads them.
#ifndef SUITEFILTER_TESTS_MADE_DOCUMENTS_H
#define SUITEFILTER_TESTS_MADE_DOCUMENTS_H

#include <gtest/gtest.h>

#include "test_support.h"

class MadeDocumentsTest : public ::testing::Test {
protected:
  // Makes the documents of one family ("writer", "calc", "impress",
  // "damaged"); nothing without LibreOffice, a failure when the script fails.
  static void MakeDocuments(const char* family);
  static void TearDownTestSuite();
  static bool OfficeInstalled();

  static testsupport::TempDir* documents_;
};

#endif
