// A tiny program with the version stamp of the desktop program: copies of it stand for other
// releases in the hand-over tests (copying the real program is slow under the sanitizers).
#include "win/file_version.h"

FENWIX_STAMP_VERSION("2.0.40");

int main() { return 0; }
