// Holds a named semaphore for a test in another process. Usage: semaphore_holder_helper <name>
// Prints "held" (or "failed"), then obeys lines on standard input: "release" (prints "released"),
// "die" (ends at once without releasing; the kernel must free the lock) or "exit".
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include "platform/named_semaphore.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::unique_ptr<platform::NamedSemaphore> semaphore = platform::NamedSemaphore::Create(argv[1]);
  platform::SemaphoreHold hold;
  if (semaphore) hold = semaphore->Acquire(10000);
  std::printf("%s\n", hold ? "held" : "failed");
  std::fflush(stdout);
  if (!hold) return 1;

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "release") {
      hold.reset();
      std::printf("released\n");
      std::fflush(stdout);
    } else if (command == "die") {
      _exit(7);
    } else if (command == "exit") {
      break;
    }
  }
  return 0;
}
