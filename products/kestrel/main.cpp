// kestrel: the restore program of recovery discs. It restores every disk
// of the archive on the first optical drive onto the machine disk of the
// same number, after one question listing the disks it overwrites. The
// status is 0 when the restore was committed, 1 after a failure it showed
// (or without a screen), 2 when the person cancelled.
#include "processor/resources/program_resources.h"
#include "products/kestrel/kestrel_program.h"
#include "resources/kestrel_catalogue.h"

PROCESSOR_PROGRAM_RESOURCES("kestrel", Resources::kKestrelMessageCount);

int main(int argc, char** argv) {
    return Kestrel::RunProgram(argc, argv);
}
