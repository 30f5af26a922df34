// Another program that copies text: takes the clipboard with the text given and keeps it until it
// is stopped (SIGTERM). With "--hang" its UI thread then stops answering, as a program that hangs
// right after copying does, so nobody can read what it copied. With "--print" instead of a text it
// prints what the clipboard holds and ends, as another program pasting would see it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "win/clipboard.h"
#include "win/ui.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: clipboard_owner TEXT [--hang] | --print\n");
    return 2;
  }
  if (base::Error err = win::Init("")) {
    std::fprintf(stderr, "clipboard_owner: %s\n", err.Text().c_str());
    return 1;
  }
  if (std::strcmp(argv[1], "--print") == 0) {
    win::Post([] {
      std::fputs(win::ClipboardText().c_str(), stdout);
      win::Quit();
    });
    win::Run();
    return 0;
  }
  std::string text = argv[1];
  bool hang = argc > 2 && std::strcmp(argv[2], "--hang") == 0;
  win::Post([text, hang] {
    win::SetClipboardText(text);
    if (hang) win::Post([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
  });
  win::Run();
  return 0;
}
