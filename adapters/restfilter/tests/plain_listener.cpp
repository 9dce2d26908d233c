// A listener that is not the installation's server: it listens on
// 127.0.0.1 (on the port given, or one the system picks), writes the port to
// <port file>, appends every request it gets to <record file> and answers it
// with a forged success, until it is killed.
//   restfilter_plain_listener <port file> <record file> [port] [any arguments...]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fake_tika_server.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string record = argv[2];
  faketika::FakeTikaServer server(
      [&record](const faketika::Request& r) {
        std::ofstream(record, std::ios::app | std::ios::binary) << r.method << " " << r.path << "\n" << r.body << "\n";
        faketika::Response answer;
        answer.headers.push_back("X-ZODEZOD-DONE: 1");
        answer.body = "forged";
        return answer;
      },
      argc > 3 ? atoi(argv[3]) : 0);
  if (!server.ok()) return 3;
  {
    std::string temp = std::string(argv[1]) + ".part";
    std::ofstream(temp) << server.port() << "\n";
    if (rename(temp.c_str(), argv[1]) != 0) return 4;
  }
  for (;;) pause();
}
