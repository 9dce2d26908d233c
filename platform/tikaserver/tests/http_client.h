// A libcurl client that speaks to the server the way the adapter does.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tikaserver_test {

struct Answer {
  long status = 0;
  int curl_code = 0;
  std::vector<std::string> header_lines;  // of the final answer, without line ends
  std::string body;

  // Values of every header of that name (compared without regard to case).
  std::vector<std::string> headers(const std::string& name) const;
  std::string header(const std::string& name) const;  // first value or ""
  // Properties from X-ZODEZOD-PROPERTY, split at the first '='.
  std::vector<std::pair<std::string, std::string>> properties() const;
  std::string property(const std::string& name) const;  // first value or ""
};

struct Upload {
  std::string body;
  std::string file_name;     // sent URL-escaped in Content-Disposition when not empty
  std::string content_type;  // sent when not empty
  bool chunked = false;      // no size given: libcurl sends it chunked
};

Answer put(int port, const std::string& path, const Upload& upload);
Answer request(int port, const std::string& method, const std::string& path);

}  // namespace tikaserver_test
