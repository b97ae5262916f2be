/* A program linked with WebKitGTK alone: the floor the shell's dynamic loading is measured against. */
#include <webkit2/webkit2.h>

int main(void) { return webkit_get_major_version() == 0; }
