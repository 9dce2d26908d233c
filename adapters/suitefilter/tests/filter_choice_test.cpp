// The import filter chosen for real documents that LibreOffice makes of the
// samples: damaged ones get a filter of their own family whatever the
// content check could still tell; valid and mislabelled ones get their
// content's filter. No conversion runs.
#include <gtest/gtest.h>

#include <string>

#include "conversion_steps.h"
#include "damaged_documents.h"
#include "made_documents.h"
#include "test_support.h"

namespace {

using testsupport::TempDir;

const officeconv::ConverterFlavor kFlavor = {"LibreOffice Adapter", "libreoffice", true, nullptr};

class FilterChoice : public MadeDocumentsTest {
protected:
  static void SetUpTestSuite() { MakeDocuments("damaged"); }
  void SetUp() override {
    if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_NE(documents_, nullptr);
  }

  static std::string Document(const char* file) { return testsupport::readFile(documents_->file(file)); }

  // The filter Convert would name for content under name, as its content
  // check and filter choice decide; "refused" when the check refuses it.
  std::string FilterFor(const std::string& name, const std::string& content) const {
    const std::string path = work.write(name, content);
    int kind = 0;
    if (officeconv::CheckContentKind(kFlavor, path, name.c_str(), &kind) != 0) return "refused";
    const char* filter = officeconv::ImportFilterFor(kind, officeconv::ExtensionOf(name.c_str()), path);
    return filter == nullptr ? "" : filter;
  }

  TempDir work;
};

struct Family {
  const char* file;
  const char* filter;
};
const Family kCompound[] = {
    {"letter.doc", "MS Word 97"}, {"ledger.xls", "MS Excel 97"}, {"deck.ppt", "MS PowerPoint 97"}};
const Family kPackages[] = {{"letter.docx", "MS Word 2007 XML"},
                            {"ledger.xlsx", "Calc MS Excel 2007 XML"},
                            {"deck.pptx", "Impress MS PowerPoint 2007 XML"}};

// A compound file whose directory is lost matched a row on its first sector
// alone, and a package whose content types are lost a generic one: the name
// chooses the filter within its family.
TEST_F(FilterChoice, ADamagedDocumentGetsAFilterOfItsOwnFamily) {
  struct Damage {
    const char* name;
    std::string (*damage)(const std::string&);
  };
  const Damage compoundDamage[] = {{"cut", damaged::CutBeforeDirectory}, {"flipped", damaged::RootTypeFlipped}};
  const Damage packageDamage[] = {{"cut", damaged::CutInHalf},
                                  {"name-flipped", damaged::ContentTypesNameFlipped},
                                  {"data-flipped", damaged::ContentTypesDataFlipped}};
  auto check = [&](const Family& family, const Damage& damage) {
    const std::string bytes = damage.damage(Document(family.file));
    ASSERT_FALSE(bytes.empty()) << family.file << " is not laid out as " << damage.name << " needs";
    EXPECT_EQ(FilterFor(std::string(damage.name) + "-" + family.file, bytes), family.filter)
        << damage.name << " " << family.file;
  };
  for (const Family& family : kCompound)
    for (const Damage& damage : compoundDamage) check(family, damage);
  for (const Family& family : kPackages)
    for (const Damage& damage : packageDamage) check(family, damage);
}

TEST_F(FilterChoice, ValidAndMislabelledDocumentsGetTheirContentsFilter) {
  for (const Family& family : kCompound) EXPECT_EQ(FilterFor(family.file, Document(family.file)), family.filter);
  for (const Family& family : kPackages) EXPECT_EQ(FilterFor(family.file, Document(family.file)), family.filter);
  const struct {
    const char* name;
    std::string content;
    const char* filter;
  } mislabelled[] = {
      {"rich.doc", "{\\rtf1\\ansi rich text under a Word name}", "Rich Text Format"},
      {"letter-docx.doc", Document("letter.docx"), "MS Word 2007 XML"},
      {"ledger-xlsx.xls", Document("ledger.xlsx"), "Calc MS Excel 2007 XML"},
      {"letter-doc.xls", Document("letter.doc"), "MS Word 97"},
      {"deck-ppt.doc", Document("deck.ppt"), "MS PowerPoint 97"},
  };
  for (const auto& c : mislabelled) EXPECT_EQ(FilterFor(c.name, c.content), c.filter) << c.name;
}

}  // namespace
