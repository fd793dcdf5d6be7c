// Prints the output code page of the console it runs in, so that a test can
// see what grizzen left the console with. Test-only; Windows only.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("console-output-code-page:%u\n", GetConsoleOutputCP());
  return 0;
}
