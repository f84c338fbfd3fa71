// A host process that initialises the camera of the configuration folder given as its argument,
// prints Initialize's status, holds the camera until a line (or the end) arrives on its standard
// input, then shuts the camera down and prints that status.
#include <cstdio>

#include "qpcam/qpcam.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::printf("%u\n", Initialize(argv[1]));
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
  std::printf("%u\n", ShutDown());
  std::fflush(stdout);
  return 0;
}
