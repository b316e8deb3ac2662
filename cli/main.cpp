/*
 * Checks for exactly two arguments; otherwise prints usage and returns 2.
 */
#include <cstdio>

int main(int argc, char**) {
  if (argc != 3) {
    std::fputs("Usage: brantlow <input.skp> <output.frag>\n", stderr);
    return 2;
  }
  return 1;
}
