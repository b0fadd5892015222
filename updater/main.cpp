// updater: checks for and installs software updates from the command line.
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command != "check" && command != "install") {
    std::cerr << "usage: updater check|install\n";
    return 2;
  }
  std::cerr << "updater: this build has no update client yet\n";
  return 1;
}
