// The JSON parser against nlohmann-json, side by side in one run, on the same
// texts: an object-heavy document, a document of long strings, 100,000 small
// documents and an array of 1,000,000 integers. Each parse includes freeing
// the tree. Prints milliseconds (medians) and the ratio ours / peer.
//   json_bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "baselib/json.h"

using Clock = std::chrono::steady_clock;

namespace {

// 50,000 objects, each with a nested object, an array, a fractional number, a boolean and a null;
// ",\n" puts whitespace between them as well.
std::string objectHeavy() {
  std::string s = "[";
  for (int i = 0; i < 50000; ++i) {
    if (i) s += ",\n";
    s += "{\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i) +
         "\", \"price\": " + std::to_string(i) +
         ".25, \"tags\": [\"a\", \"b\", \"c\"], "
         "\"owner\": {\"first\": \"Ann\", \"last\": \"Lee\", \"age\": 41}, \"active\": true, \"note\": null}";
  }
  return s + "]";
}

// The body is "lorem ipsum " 20,000 times, 240,000 bytes, so the 200 values hold about 48 MB of
// string text.
std::string longStrings() {
  std::string s = "{";
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "lorem ipsum ";
  for (int i = 0; i < 200; ++i) {
    if (i) s += ", ";
    s += "\"k" + std::to_string(i) + "\": \"" + body + std::to_string(i) + "\"";
  }
  return s + "}";
}

std::vector<std::string> smallDocuments() {
  std::vector<std::string> docs;
  for (int i = 0; i < 100000; ++i)
    docs.push_back("{\"id\": " + std::to_string(i) + ", \"path\": \"/data/f" + std::to_string(i) +
                   ".txt\", \"size\": 1024, \"ok\": true}");
  return docs;
}

// The largest value, 999,999 times 7 = 6,999,993, fits in int.
std::string integers() {
  std::string s = "[";
  for (int i = 0; i < 1000000; ++i) {
    if (i) s += ",";
    s += std::to_string(i * 7);
  }
  return s + "]";
}

// A failed parse ends the process with exit 1, so every timed call is a successful parse, and
// freeing the tree falls inside the timing.
void ours(const std::string& text) {
  TJsonExpression* e = TJsonExpression_Parse(text.data(), text.size());
  if (e == nullptr || e->root == nullptr) {
    std::fprintf(stderr, "json_bench: parse failed: %s\n", e && e->error ? e->error : "(null)");
    std::exit(1);
  }
  TJsonExpression_Delete(e);
}

// j is destroyed on return, so freeing the tree is timed here as well; nlohmann throws on invalid
// text.
void peer(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  if (j.is_null()) std::exit(1);
}

double msOf(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// For an even count this takes the upper of the two middle values; of four timings, the third
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each round times our parser and then nlohmann, so drift during the run reaches both columns; a
// ratio below 1 means ours was faster.
void row(const char* name, int rounds, const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> x, y;
  for (int r = 0; r < rounds; ++r) {
    x.push_back(msOf(a));
    y.push_back(msOf(b));
  }
  double o = median(x), p = median(y);
  std::printf("%-24s %10.1f %10.1f %8.2f\n", name, o, p, o / p);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  // Arguments are read in pairs and only "--rounds" is recognised; a flag without a value after it
  // is ignored.
  for (int i = 1; i + 1 < argc; i += 2)
    if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
  // The texts are built once before any timing, so their construction is not measured.
  std::string heavy = objectHeavy(), strings = longStrings(), ints = integers();
  std::vector<std::string> small = smallDocuments();
  std::printf("%-24s %10s %10s %8s\n", "document (ms)", "ours", "nlohmann", "ratio");
  row(
      "object-heavy", rounds, [&] { ours(heavy); }, [&] { peer(heavy); });
  row(
      "long strings", rounds, [&] { ours(strings); }, [&] { peer(strings); });
  row(
      "100k small documents", rounds,
      [&] {
        for (auto& d : small) ours(d);
      },
      [&] {
        for (auto& d : small) peer(d);
      });
  row(
      "1M integers", rounds, [&] { ours(ints); }, [&] { peer(ints); });
  return 0;
}
