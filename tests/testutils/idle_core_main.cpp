// The test assets' core: a program that does nothing and runs until it is
// killed, so that tests can start, find and kill it by name.
#include <unistd.h>

int main() {
  for (;;) pause();
}
