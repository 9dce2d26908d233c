// Documents made at test time: the same text, title and author in each format.
#ifndef HOSTEXT_TESTS_DOCUMENTS_H
#define HOSTEXT_TESTS_DOCUMENTS_H

#include <string>

namespace hosttest {

struct DocumentText {
  std::string body;  // plain words, no markup characters
  std::string title;
  std::string author;
};

std::string MakeHtml(const DocumentText& d);
std::string MakeRtf(const DocumentText& d);
std::string MakePdf(const DocumentText& d);
std::string MakeDocx(const DocumentText& d);
std::string MakeOdt(const DocumentText& d);

}  // namespace hosttest

#endif
