// Opens a named shared memory segment for a test in another process, reports what it found, and
// writes a text at its start. Usage: shared_memory_writer_helper <name> <size> <text>
// Prints "existed=<0|1> found=<text at the start>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shared_memory.h"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const size_t size = std::strtoul(argv[2], nullptr, 10);
  std::unique_ptr<platform::NamedSharedMemory> memory = platform::NamedSharedMemory::CreateOrOpen(argv[1], size);
  if (!memory) return 1;
  const char *bytes = static_cast<const char *>(memory->data());
  const std::string found(bytes, strnlen(bytes, memory->size()));
  std::printf("existed=%d found=%s\n", memory->alreadyExisted() ? 1 : 0, found.c_str());
  std::snprintf(static_cast<char *>(memory->data()), memory->size(), "%s", argv[3]);
  std::fflush(stdout);
  return 0;
}
