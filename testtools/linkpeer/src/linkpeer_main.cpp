// linkpeer: plays the caller of one worker run and prints what came back.
//   linkpeer [-doc <file>] [-legacy] [-noreply] [-textout <file>] -- <worker> [args...]
// Without -doc the worker reads its document itself ("-in" among its args).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "linkpeer/link_peer.h"

int main(int argc, char** argv) {
  linkpeer::PeerRequest request;
  // Only -doc turns streaming on; otherwise the worker reads its document itself and only its
  // output connection is accepted.
  request.streamDocument = false;
  std::string textOut;
  int i = 1;
  // Options end at "--"; -doc or -textout with no value after it falls through to the
  // unknown-option error.
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string option = argv[i];
    if (option == "-doc" && i + 1 < argc) {
      // Sent from the file as it is sent: no copy in this process.
      request.documentFile = argv[++i];
      // Checked as a readable regular file before the worker starts, because a file that will not
      // open is sent as nothing.
      struct stat st;
      if (stat(request.documentFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          access(request.documentFile.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "linkpeer: cannot read %s\n", argv[i]);
        return 2;
      }
      request.streamDocument = true;
    } else if (option == "-legacy") {
      request.legacy = true;
    } else if (option == "-noreply") {
      request.replyHandshake = false;
    } else if (option == "-textout" && i + 1 < argc) {
      textOut = argv[++i];
    } else {
      std::fprintf(stderr, "linkpeer: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  // ++i steps over "--"; without "--" i already equals argc, no worker is collected and the usage
  // is printed.
  for (++i; i < argc; ++i) request.argv.emplace_back(argv[i]);
  if (request.argv.empty()) {
    std::fprintf(stderr,
                 "usage: linkpeer [-doc <file>] [-legacy] [-noreply] [-textout <file>] -- <worker> [args...]\n");
    return 2;
  }
  linkpeer::PeerResult result = linkpeer::RunWorker(request);
  for (const linkpeer::Packet& packet : result.packets) {
    switch (packet.type) {
      case -1:
        std::cout << "ERROR " << packet.text << "\n";
        break;
      case 1:
        // Text is reported only by size; -textout keeps its bytes.
        std::cout << "TEXT " << packet.text.size() << " bytes\n";
        break;
      case 2:
        std::cout << "PROPERTY " << packet.name << "=" << packet.value << "\n";
        break;
      case 4:
        std::cout << "INFO " << packet.name << "=" << packet.value << "\n";
        break;
      case 5:
        std::cout << "HANDSHAKE\n";
        break;
      default:
        std::cout << "PACKET " << packet.type << "\n";
        break;
    }
  }
  if (!result.failure.empty()) std::cout << "FAILURE " << result.failure << "\n";
  std::cout << "EXIT " << result.exitCode << "\n";
  if (!textOut.empty()) {
    std::ofstream out(textOut, std::ios::binary);
    out << result.Text();
    out.close();
    // Tested after close so a failure while flushing is reported too.
    if (!out) {
      std::fprintf(stderr, "linkpeer: cannot write %s\n", textOut.c_str());
      return 2;
    }
  }
  // 0 only for a worker that exited with 0 and sent the handshake, 1 for any other run; 2 is left
  // for bad usage or files.
  return result.exitCode == 0 && result.handshake ? 0 : 1;
}
